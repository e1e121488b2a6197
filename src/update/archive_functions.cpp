/*
 * Opens the archive library named by TARNIX_ARCHIVE_SONAME on first call and binds its read, entry
 * and error functions into one table. opened_once keeps the result, the table or the error, for
 * every later call.
 */
#include "update/archive_functions.h"

#include "lazy_lib/library.h"

namespace tarnix::update {

const Result<const ArchiveFunctions*, std::string>& archive_functions() {
  return lazy_lib::opened_once([]() -> Result<const ArchiveFunctions*, std::string> {
    // Static, so the returned pointer outlives the lambda.
    static ArchiveFunctions t;
    lazy_lib::Library lib(TARNIX_ARCHIVE_SONAME);
    TARNIX_LAZY_BIND(lib, t, archive_read_new);
    TARNIX_LAZY_BIND(lib, t, archive_read_free);
    TARNIX_LAZY_BIND(lib, t, archive_read_support_filter_gzip);
    TARNIX_LAZY_BIND(lib, t, archive_read_support_format_tar);
    TARNIX_LAZY_BIND(lib, t, archive_read_support_format_gnutar);
    TARNIX_LAZY_BIND(lib, t, archive_read_open_memory);
    TARNIX_LAZY_BIND(lib, t, archive_read_next_header);
    TARNIX_LAZY_BIND(lib, t, archive_read_data);
    TARNIX_LAZY_BIND(lib, t, archive_error_string);
    TARNIX_LAZY_BIND(lib, t, archive_entry_pathname);
    TARNIX_LAZY_BIND(lib, t, archive_entry_hardlink);
    TARNIX_LAZY_BIND(lib, t, archive_entry_symlink);
    TARNIX_LAZY_BIND(lib, t, archive_entry_filetype);
    TARNIX_LAZY_BIND(lib, t, archive_entry_perm);
    // Bind failures are checked once after all binds. If lib reports an error, no table pointer is
    // returned.
    if (!lib.ok()) return unexpected(lib.error());
    return &t;
  });
}

}  // namespace tarnix::update
