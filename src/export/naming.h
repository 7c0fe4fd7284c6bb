#pragma once
// How an export is named: the recording's name, the job's date and the file-name template.
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/db/job.h"

namespace zaltrin::exports {

// The name of the recording as exports show it: the last component of the path when it is a plain name
// (trailing "/" and "." components skipped), without its last extension ("a.b.c" gives "a.b"; ".hidden"
// and "notes" stay whole), ill-formed UTF-8 replaced by U+FFFD; "audio" when the path names no file
// (empty, "/", "." or ending in "..").
std::string recording_name(std::string_view source_path);

// The recording's name as the user knows it: from its own file name (sourceName) where its copy bears
// another form of it (the storage folder's file system refused the name), else from its path.
std::string recording_name(const storage::Job& job);

// "YYYY-MM-DD" of the UTC day that holds the time (Unix milliseconds, days counted with floor
// division); the machine's time zone plays no part.
std::string export_date(int64_t created_at_ms);

// The file name of one export: the template with "{date}" and then "{name}" filled in, each of
// " * / : < > ? \ | made "_", white space trimmed, "<date>_<name>" when nothing is left, then "." and
// the format. A file name longer than the file system takes (FILE_NAME_MAX_BYTES) gets the name cut
// short between two characters (grapheme clusters), as little as needed, so that the date, the rest of
// the template and the format stay; should even an empty name not do (a long template), the part before
// the format is cut.
std::string export_file_name(std::string_view filename_template, std::string_view date, std::string_view name,
                             std::string_view format);

}  // namespace zaltrin::exports
