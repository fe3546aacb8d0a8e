// What publishing sends in place of a project file: the person's original pictures and videos
// carry private metadata (a camera's GPS position, names, comments, the place a phone video was
// shot), so they leave the machine only as copies without it. The width variants under smal/ are
// written without metadata already and go as they are, like pages and stylesheets.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace folio::publish {

enum class PrivateMetadata {
    none,    // sent as it is
    picture, // a JPEG, PNG or WebP original: EXIF, XMP, IPTC and comments are removed
    video,   // an MP4, QuickTime, M4V or WebM video: container metadata is removed
};

// Which kind of private metadata the project file at `relative` (project-relative,
// "/"-separated) may carry, by the extension of its name in any letter case: .jpg .jpeg .png
// .webp are pictures, .mp4 .m4v .mov .webm videos, except below smal/; everything else none.
PrivateMetadata private_metadata_of(std::string_view relative);

// The local file to send for one file of the site file set.
struct FileToSend {
    // The project file itself, or its copy without private metadata; empty when the file must
    // not be sent at all.
    std::filesystem::path local;
    // Why nothing can be sent, in a few English words ("is not a JPEG, PNG or WebP picture");
    // set exactly when `local` is empty.
    std::string reason;
    // The same as a stable code: "outside", "unreadable", "not_a_file", "not_a_picture" (not
    // what its name says, or damaged), "no_copy" (no copy without metadata can be made) or
    // "changed" (it changed while it was copied).
    std::string code;
};

// The file whose bytes go out under the name `relative` (project-relative, "/"-separated, as
// site_file_set gives it) of the project folder `root`:
//  - for a file of PrivateMetadata::none, `root`/`relative` itself;
//  - for a picture, a copy with its EXIF, XMP, IPTC and comment removed by exiv2 and nothing else
//    changed: the compressed image data is copied byte for byte, never decoded again, and the
//    colour profile (ICC) stays. What the file holds decides, not its name: JPEG, PNG and WebP
//    content is taken under any of the three extensions, and anything else is refused;
//  - for a video, a stream copy by ffmpeg (which must be on PATH) with the container's metadata
//    and chapters removed, keeping the video streams (their rotation included) and the audio
//    streams; data streams (a camera's GPS track, timecode), cover pictures, subtitles and
//    attachments are left out. An .mp4, .m4v or .mov is read and written as MPEG-4/QuickTime and
//    a .webm as WebM, whatever its content would let ffmpeg guess, so a file of another kind
//    is refused rather than turned into a video.
// Copies are made under `root`/.folio/stripped/`relative`, beside a record of the source and the
// copy (`relative` + ".source": size, modification and change times, device and inode of each),
// and reused for as long as the record still matches both files: a source rewritten, replaced
// or touched, even with its old modification time put back, is copied again. A copy is written
// to a temporary file in its folder and renamed into place, and its record written after it,
// so an interrupted copy is never taken for a finished one; temporaries left by an interrupted
// run are removed the next time that copy is made.
// Nothing is written outside .folio/stripped: when .folio or a folder inside it is a symbolic
// link (out of `root`, or to the originals, which the copies would overwrite), no copy is made
// and the file is refused.
// When no copy can be made (the source cannot be read or is not what its name says, ffmpeg is
// missing or fails, the copy cannot be written), `local` is empty and `reason` says why: such a
// file is never sent as it is. Does not throw for any of these.
// REQUIRES: `relative` is a path of the site file set of `root` (no "..", not absolute); no
// other call for the same file runs at the same time (calls for different files may).
FileToSend file_to_send(const std::filesystem::path& root, std::string_view relative);

// Removes the copies (and their records and leftover temporaries) under `root`/.folio/stripped
// of files that are no longer in `site_files` (sorted), and the folders left empty, so that the
// copies of pictures the site dropped do not pile up. Nothing is removed through a symbolic link.
// A file that cannot be removed is reported as a console line. Does not throw.
void remove_unused_copies(const std::filesystem::path& root,
                          const std::vector<std::string>& site_files);

} // namespace folio::publish
