/*
 * Defines the fixed catalogues of block types, fonts and recognised top-level keys, and builds the
 * default project document that a fresh AppState starts from.
 */
#include "project/document.hpp"

namespace folio::project {

// Each of these ten types has its own defaults branch in the block factory; the first of each pair
// is stored, the second is shown.
const std::array<std::pair<std::string_view, std::string_view>, 10> BLOCK_TYPES = {{
    {"hero", "Borítókép (Hero)"},
    {"text", "Szövegdoboz"},
    {"image", "Sima Kép (Teljes szélesség)"},
    {"image_text", "Szöveg (Bal) + Kép (Jobb)"},
    {"image_text_left", "Kép (Bal) + Szöveg (Jobb)"},
    {"gallery", "Galéria Rács (Projektek)"},
    {"photo_grid", "Egyedi Képgaléria (Képek)"},
    {"html", "Egyedi HTML Kód"},
    {"button", "Gomb"},
    {"container", "Flex Container (5 elem max)"},
}};

// The default document's font, "Segoe UI", is the first entry.
const std::array<std::string_view, 11> AVAILABLE_FONTS = {
    "Segoe UI",        "Arial",       "Verdana",   "Tahoma",   "Trebuchet MS",  "Georgia",
    "Times New Roman", "Courier New", "Helvetica", "Garamond", "Comic Sans MS",
};

// Holds every top-level key of the default document except ai_settings, plus site_url and id,
// which have no default.
const std::array<std::string_view, 16> DOCUMENT_KEYS = {
    "pages",       "page_order", "page_titles",   "page_descriptions", "page_hidden",
    "blocks_data", "site_title", "site_subtitle", "footer_text",       "theme",
    "font",        "projects",   "email",         "site_url",          "site_description",
    "id",
};

// Each call builds a new object, so a caller may change the result freely.
Json default_data() {
    Json data = Json::object();
    data["site_title"] = "Minta Portfólió";
    data["site_subtitle"] = "Fotográfia & Vizuális Művészet";
    data["site_description"] = "Minta portfólió weboldal";
    data["footer_text"] = "Minden jog fenntartva © 2025";
    // A documentation domain: never a real mailbox.
    data["email"] = "info@example.com";
    data["projects"] = Json::array({"Esküvők", "Természet", "Sport"});
    data["theme"] = "Dark";
    data["font"] = "Segoe UI";
    data["pages"] = Json::object();
    // Both pages start with no blocks; page_order, page_titles and page_descriptions name the same
    // two pages with index first, the page AppState starts on.
    data["pages"]["index"] = Json::array();
    data["pages"]["rolam"] = Json::array();
    data["page_titles"] = Json::object();
    data["page_titles"]["index"] = "Főoldal";
    data["page_titles"]["rolam"] = "Rólam";
    data["page_descriptions"] = Json::object();
    data["page_descriptions"]["index"] = "";
    data["page_descriptions"]["rolam"] = "";
    data["page_order"] = Json::array({"index", "rolam"});
    data["page_hidden"] = Json::object();
    data["blocks_data"] = Json::object();
    // Held in memory only: DocumentEdit::save erases ai_settings and prints a notice before it
    // writes the document.
    data["ai_settings"] = Json::object();
    data["ai_settings"]["provider"] = "ollama";
    data["ai_settings"]["model"] = "phi3";
    data["ai_settings"]["api_key"] = "";
    return data;
}

} // namespace folio::project
