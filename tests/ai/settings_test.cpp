// The user's AI settings: provider and model in ai.json, keys in a 0600 file when no keyring
// service runs, and in a private keyring started for the test when one can be.
#include "ai/settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/secret_store.hpp"
#include "common/atomic_write.hpp"
#include "console_capture.hpp"
#include "project/json_io.hpp"
#include "support/child.hpp"
#include "support/skip.hpp"
#include "support/temp_dir.hpp"

namespace folio::test {
namespace {

namespace fs = std::filesystem;
using project::Json;

// A key-shaped value that the tests search for in ai.json and in the console lines, so any place
// that prints or saves the key shows up as a failure.
const std::string KEY = "gsk-a1b2c3d4e5";

// Builds the "keys" object that get_ai_settings is expected to return: one boolean per provider,
// true where a key is stored; ollama, groq and gemini are the only providers the tests accept.
Json keys(bool ollama, bool groq, bool gemini) {
    return {{"ollama", ollama}, {"groq", groq}, {"gemini", gemini}};
}

// Masking with 07777 drops the file-type bits from st_mode, so only the permission bits (and
// setuid, setgid and sticky) remain to compare with 0600 or 0700.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A get before any set returns the defaults ollama and phi3 with no keys, and creates nothing; a
// set then writes ai.json and keys.json under the config directory.
TEST(AiSettingsFile, DefaultsThenStoredProviderModelAndKeys) {
    TempDir dir;
    // The config path is two levels below the temporary directory, so the first set has to create
    // both missing levels; the 0700 check below shows the mode they get.
    const fs::path config = dir / "config" / "folio";
    // Here the keyring flag is false and no SecretStore is given, unlike the keyring tests below,
    // which pass true and a shared store, so keys go to the file.
    ai::AiSettings settings({config, false, {}});
    EXPECT_EQ(
        settings.get_ai_settings(),
        Json({{"provider", "ollama"}, {"model", "phi3"}, {"keys", keys(false, false, false)}}));
    // Reading the settings does not create the configuration directory.
    EXPECT_FALSE(fs::exists(config));

    // Captures what the program prints so that the loop at the end can check that no line contains
    // KEY.
    ConsoleCapture console;
    // Padded and capitalised input: the get below shows the provider lowercased and all three
    // values trimmed, so " Groq " becomes "groq" and "  " + KEY + " " becomes KEY.
    EXPECT_EQ(settings.set_ai_settings(" Groq ", " llama-3 ", "  " + KEY + " "),
              Json({{"success", true}}));
    const Json got = settings.get_ai_settings();
    EXPECT_EQ(
        got,
        Json({{"provider", "groq"}, {"model", "llama-3"}, {"keys", keys(false, true, false)}}));
    EXPECT_EQ(settings.stored_key("groq"), KEY);
    EXPECT_EQ(settings.stored_key("gemini"), "");
    // The key file is readable by its owner alone, and its directory can be entered by its owner
    // alone.
    EXPECT_EQ(mode_of(config / "keys.json"), 0600u);
    EXPECT_EQ(mode_of(config), 0700u);
    // ai.json parses to exactly provider and model, and the raw-text search on the next line shows
    // that the key is not stored there in any form.
    EXPECT_EQ(project::parse_json(read_file(config / "ai.json")),
              Json({{"provider", "groq"}, {"model", "llama-3"}}));
    EXPECT_EQ(read_file(config / "ai.json").find(KEY), std::string::npos);

    // null keeps the key and the model, "" deletes the key.
    EXPECT_EQ(settings.set_ai_settings("gemini", nullptr, nullptr)["success"], true);
    // The provider changed to gemini with a null model, and the model stays llama-3.
    EXPECT_EQ(settings.get_ai_settings()["model"], "llama-3");
    EXPECT_EQ(settings.stored_key("groq"), KEY);
    // "  " trims to the empty string, so a whitespace-only key deletes the stored groq key.
    EXPECT_EQ(settings.set_ai_settings("groq", "m", "  ")["success"], true);
    EXPECT_EQ(settings.get_ai_settings()["keys"], keys(false, false, false));
    // stored_key returns "" for a provider that has no key.
    EXPECT_EQ(settings.stored_key("groq"), "");
    for (const auto& line : console.lines())
        EXPECT_EQ(line.find(KEY), std::string::npos) << line;
}

// An unknown provider is refused with a message that names it and the three accepted ones, and it
// writes nothing; a model that is neither a string nor null throws instead of returning success
// false.
TEST(AiSettingsFile, AnUnknownProviderChangesNothingAndNamesTheThree) {
    TempDir dir;
    ai::AiSettings settings({dir / "folio", false, {}});
    const Json result = settings.set_ai_settings("openai", "gpt", KEY);
    EXPECT_EQ(result["success"], false);
    const std::string message = result["message"];
    for (const char* name : {"openai", "ollama", "groq", "gemini"})
        EXPECT_NE(message.find(name), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "folio"));
    EXPECT_THROW(settings.set_ai_settings("groq", 5, nullptr), std::invalid_argument);
}

// keys.json is a FIFO, which blocks a reader until a writer opens it, and ai.json is not valid
// JSON; the get runs in a child that reports through exit code 0 or 1 and must still return the
// defaults.
TEST(AiSettingsFile, SpecialOrBrokenFilesNeitherBlockNorBreakTheDefaults) {
    TempDir dir;
    const fs::path config = dir / "folio";
    fs::create_directories(config);
    ASSERT_EQ(::mkfifo((config / "keys.json").c_str(), 0600), 0);
    write_file_atomic(config / "ai.json", "{not json");
    const int code = run_in_child([&] {
        ai::AiSettings settings({config, false, {}});
        const Json got = settings.get_ai_settings();
        return got == Json({{"provider", "ollama"},
                            {"model", "phi3"},
                            {"keys", keys(false, false, false)}})
                   ? 0
                   : 1;
    });
    EXPECT_EQ(code, 0);
}

// The child clears DBUS_SESSION_BUS_ADDRESS and points XDG_RUNTIME_DIR at an empty directory, so
// no session bus can be found; the store is asked for the keyring but reports in_keyring false,
// and a set writes keys.json. Exit code 1 or 2 tells which check failed.
TEST(AiSettingsKeyring, NoSessionBusMeansTheFile) {
    TempDir dir;
    const int code = run_in_child([&] {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        auto secrets = std::make_shared<ai::SecretStore>(dir / "folio", true);
        ai::AiSettings settings({dir / "folio", true, secrets});
        if (secrets->in_keyring())
            return 1;
        return settings.set_ai_settings("groq", "m", KEY)["success"] == true &&
                       fs::exists(dir / "folio" / "keys.json")
                   ? 0
                   : 2;
    });
    EXPECT_EQ(code, 0);
}

// Asks the shell's command -v whether the program exists; a zero exit status means it was found on
// PATH.
bool on_path(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs inside a private session bus with an unlocked keyring of its own (started by the test
// below); outside one it relaunches itself there.
TEST(AiSettingsKeyring, KeysLiveInTheKeyringAndALockedOneIsNotPrompted) {
    // The test runs twice. The outer run sets FOLIO_TEST_IN_KEYRING_SESSION and fresh HOME,
    // runtime and data directories in a child, then execs dbus-run-session, which starts a private
    // bus. There a shell starts gnome-keyring-daemon, unlocked with the password from stdin, and
    // re-executes this binary filtered to this test. The inner run sees the variable and does the
    // checks below.
    if (std::getenv("FOLIO_TEST_IN_KEYRING_SESSION") == nullptr) {
        if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon") ||
            !on_path("dbus-send"))
            FOLIO_SKIP_OR_FAIL("needs dbus-run-session, dbus-send and gnome-keyring-daemon");
        TempDir home;
        const int code = run_in_child(
            [&] {
                ::setenv("FOLIO_TEST_IN_KEYRING_SESSION", "1", 1);
                ::setenv("HOME", home.path().c_str(), 1);
                ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
                ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
                ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
                ::mkdir((home / "run").c_str(), 0700);
                // With sh -c, the argument after the script becomes $0, so "$0" expands to this
                // binary's path, the self argument passed to execlp.
                const std::string script =
                    "printf secret | gnome-keyring-daemon --unlock --components=secrets "
                    ">/dev/null && exec \"$0\" "
                    "--gtest_filter=AiSettingsKeyring."
                    "KeysLiveInTheKeyringAndALockedOneIsNotPrompted";
                const std::string self = fs::read_symlink("/proc/self/exe").string();
                ::execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c", script.c_str(),
                         self.c_str(), static_cast<char*>(nullptr));
                // execlp returns only when it fails, so 97 reports that dbus-run-session could not
                // be started.
                return 97;
            },
            120);
        // The code is the exit status of the relaunched run, which dbus-run-session passes back,
        // so 0 means the inner checks passed.
        EXPECT_EQ(code, 0);
        // Returning here keeps the outer run from doing the keyring checks outside the private
        // session.
        return;
    }

    TempDir dir;
    auto secrets = std::make_shared<ai::SecretStore>(dir / "folio", true);
    ai::AiSettings settings({dir / "folio", true, secrets});
    // Every later check relies on the keyring, so the test stops if the store fell back to the
    // file.
    ASSERT_TRUE(secrets->in_keyring());
    EXPECT_EQ(settings.set_ai_settings("gemini", "gemini-pro", KEY), Json({{"success", true}}));
    EXPECT_EQ(settings.get_ai_settings()["keys"], keys(false, false, true));
    EXPECT_EQ(settings.stored_key("gemini"), KEY);
    // With the keyring in use, no key file is written.
    EXPECT_FALSE(fs::exists(dir / "folio" / "keys.json"));
    EXPECT_EQ(read_file(dir / "folio" / "ai.json").find(KEY), std::string::npos);
    // A second store replaces the first.
    EXPECT_EQ(settings.set_ai_settings("gemini", nullptr, "other-key")["success"], true);
    EXPECT_EQ(settings.stored_key("gemini"), "other-key");
    EXPECT_EQ(settings.set_ai_settings("gemini", nullptr, "")["success"], true);
    EXPECT_EQ(settings.get_ai_settings()["keys"], keys(false, false, false));

    // Locked: a store is refused rather than prompted for, and a lookup finds nothing.
    EXPECT_EQ(settings.set_ai_settings("groq", nullptr, KEY)["success"], true);
    // Locks the default collection through the Secret Service's Lock call on its own bus, outside
    // the program.
    ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                          "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                          "array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null"),
              0);
    const Json refused = settings.set_ai_settings("gemini", nullptr, KEY);
    EXPECT_EQ(refused["success"], false);
    EXPECT_NE(refused["message"].get<std::string>().find("locked"), std::string::npos);
    // After locking, groq is still reported as stored while stored_key returns "", and the refused
    // gemini key stays false.
    EXPECT_EQ(settings.get_ai_settings()["keys"], keys(false, true, false));
    EXPECT_EQ(settings.stored_key("groq"), "");
}

} // namespace
} // namespace folio::test
