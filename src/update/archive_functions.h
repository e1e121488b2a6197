#pragma once

// The libarchive functions the install uses, from the library opened the first time an
// update is installed.

#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "base/result.h"

namespace tarnix::update {

struct ArchiveFunctions {
  decltype(&::archive_read_new) archive_read_new;
  decltype(&::archive_read_free) archive_read_free;
  decltype(&::archive_read_support_filter_gzip) archive_read_support_filter_gzip;
  decltype(&::archive_read_support_format_tar) archive_read_support_format_tar;
  decltype(&::archive_read_support_format_gnutar) archive_read_support_format_gnutar;
  decltype(&::archive_read_open_memory) archive_read_open_memory;
  decltype(&::archive_read_next_header) archive_read_next_header;
  decltype(&::archive_read_data) archive_read_data;
  decltype(&::archive_error_string) archive_error_string;
  decltype(&::archive_entry_pathname) archive_entry_pathname;
  decltype(&::archive_entry_hardlink) archive_entry_hardlink;
  decltype(&::archive_entry_symlink) archive_entry_symlink;
  decltype(&::archive_entry_filetype) archive_entry_filetype;
  decltype(&::archive_entry_perm) archive_entry_perm;
};

// The table, or why the library could not be opened.
const Result<const ArchiveFunctions*, std::string>& archive_functions();

}  // namespace tarnix::update
