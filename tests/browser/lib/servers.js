// Starts the publishing tests' real servers on 127.0.0.1 (OpenSSH for SFTP, pure-ftpd for
// FTPS) through the scripts in tests/support/servers, each in a folder of its own: the one
// given, or a temporary one that stop() removes. A server whose test process ends without
// stop() is ended by its script's watcher.
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const SCRIPTS = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "support", "servers");
const execFileAsync = promisify(execFile);

async function runScript(name, args) {
  try {
    await execFileAsync("bash", [join(SCRIPTS, name), ...args], {
      env: { ...process.env, FOLIO_SERVER_OWNER: String(process.pid) },
    });
  } catch (error) {
    throw new Error(`${name} ${args[0]} failed: ${error.stderr || error.message}`);
  }
}

const readText = (dir, file) => readFileSync(join(dir, file), "utf8").trimEnd();

// Starts `script` in `dir` (or a new temporary folder) and returns the folder, whether it was
// made here, and stop().
async function start(script, dir, extra = []) {
  const made = !dir;
  const folder = dir ?? mkdtempSync(join(tmpdir(), "folio-server-"));
  const remove = () => made && rmSync(folder, { recursive: true, force: true });
  try {
    await runScript(script, ["start", folder, ...extra]);
  } catch (error) {
    remove();
    throw error;
  }
  const stop = async () => {
    await runScript(script, ["stop", folder]);
    remove();
  };
  return { dir: folder, port: Number(readText(folder, "port")), stop };
}

// OpenSSH's sshd with one ed25519 host key. The user is root, who logs in with clientKey, or
// with clientPassKey and clientPassPhrase; paths are the machine's own. hostFingerprint is
// "SHA256:..." as ssh-keygen -l shows it. rekey() gives the server a new host key on the same
// port and updates hostFingerprint.
export async function startSftpServer(dir) {
  const server = await start("sftp_server.sh", dir);
  const readFingerprint = () => readText(server.dir, "host_fingerprint");
  return Object.assign(server, {
    user: "root",
    clientKey: join(server.dir, "client_ed25519"),
    clientPassKey: join(server.dir, "client_pass_ed25519"),
    clientPassPhrase: readText(server.dir, "client_pass_phrase"),
    hostFingerprint: readFingerprint(),
    hostKeyType: readText(server.dir, "host_key_type"),
    async rekey() {
      await runScript("sftp_server.sh", ["rekey", server.dir]);
      server.hostFingerprint = readFingerprint();
    },
  });
}

// pure-ftpd with one virtual user chrooted to `home`. mode "tls" requires TLS for the login and
// every transfer, with a certificate for 127.0.0.1 and localhost signed by caFile
// (wrongCaFile signed nothing here); "plain" offers no TLS. The user runs as nobody.
export async function startFtpsServer(dir, mode = "tls") {
  const server = await start("ftps_server.sh", dir, [mode]);
  return Object.assign(server, {
    user: readText(server.dir, "user"),
    password: readText(server.dir, "password"),
    home: join(server.dir, "home"),
    caFile: join(server.dir, "ca.pem"),
    wrongCaFile: join(server.dir, "wrong_ca.pem"),
  });
}
