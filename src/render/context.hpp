// What a renderer needs besides its block: where the block's pictures and their variants are,
// the page's image priorities, and the address the markup's pictures are reached under.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "images/srcset.hpp"

namespace folio::render {

// The URL prefix under which the editor reaches the open project's files.
inline constexpr std::string_view ASSET_ROUTE = "/project_assets/";

// Answers a picture's src and srcset texts (addresses relative to the project folder).
class PictureLookup {
  public:
    virtual ~PictureLookup() = default;

    // The picture at the stored path `rel_img_path`.
    virtual images::SrcSet sources(std::string_view rel_img_path) = 0;

    // The tile picture of the portfolio project whose folder is munkaim/<slug>/: its cover.jpg.
    virtual images::SrcSet project_cover(std::string_view slug);
};

// Makes each picture's missing or outdated variants when it is asked for (build_srcset), and
// creates a project's missing munkaim/<slug>/ folder when its cover is asked for, so the person
// sees where the cover goes (never through a linked folder, which would put it outside the
// project). With an empty `root` (no project open) nothing is read or written and every picture
// gets the fallback texts.
class VariantsOnDemand final : public PictureLookup {
  public:
    explicit VariantsOnDemand(std::filesystem::path root) : root_(std::move(root)) {}
    images::SrcSet sources(std::string_view rel_img_path) override;
    images::SrcSet project_cover(std::string_view slug) override;

  private:
    std::filesystem::path root_;
};

// Answers from variants made beforehand, keyed by normalised path; a picture the table lacks is
// made when it is asked for, as VariantsOnDemand does.
class MadeVariants final : public PictureLookup {
  public:
    MadeVariants(const images::VariantTable& made, std::filesystem::path root)
        : made_(made), root_(std::move(root)) {}
    images::SrcSet sources(std::string_view rel_img_path) override;

  private:
    const images::VariantTable& made_;
    std::filesystem::path root_;
};

// Everything a renderer reads besides its block and the document.
struct RenderContext {
    PictureLookup& pictures;
    images::ImagePriority& priority;
    // What a relative picture address is put under: "" for the site, ASSET_ROUTE for the
    // editor's preview.
    std::string_view asset_base = {};

    // The picture's texts with every address as this context writes it (address()).
    images::SrcSet picture(std::string_view rel_img_path) const;
    images::SrcSet project_cover(std::string_view slug) const;

    // A src value as this context writes it: under the asset base unless it already leads
    // somewhere ("/...", "scheme://...", "data:...").
    std::string address(std::string_view url) const;

    // A document text that the markup takes raw (it may hold markup of its own): as it is for
    // the site; in the preview with the picture addresses of the markup inside it rewritten as
    // rewrite_asset_urls does.
    std::string raw(std::string text) const;

    // Sources whose addresses are as this context writes them.
    images::SrcSet addressed(images::SrcSet sources) const;
};

// Points relative picture URLs of markup under `base`. First every src="V" (any attribute name
// ending in src, double quotes, V not empty): V becomes `base`V unless it begins with "/", a URL
// scheme and "://", or "data:". Then every srcset="..." is rebuilt: candidates split at commas,
// trimmed, empty ones dropped, each URL treated like a src, each written as the URL and its
// descriptor (runs of white space made one blank), joined by ", ". Plain text scans, linear in
// the markup's size.
std::string rewrite_asset_urls(std::string_view markup, std::string_view base = ASSET_ROUTE);

} // namespace folio::render
