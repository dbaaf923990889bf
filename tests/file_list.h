// SPDX-License-Identifier: MIT
// The files of a magnet as a list, for the tests and the fuzz targets: the
// library's walk of a files answer, each file's path and link copied. The
// library itself never keeps the list (its listing writes each file as the
// walk meets it).
#pragma once

#include "tavro_answers.h"
#include "tavro_base.h"
#include "tavro_text.h"

#include <cstdint>
#include <cstdlib>

namespace tt {

// One file: its "/"-joined path (or null), its service link (or null) and
// its size (-1 when unknown).
struct ListedFile {
  char *path;
  char *link;
  int64_t size;
};

struct FileList {
  ListedFile *data;
  uint64_t len;
  uint64_t cap;
};

inline void free_file_list(FileList *list) {
  if (!list) return;
  for (uint64_t i = 0; i < list->len; ++i) {
    std::free(list->data[i].path);
    std::free(list->data[i].link);
  }
  std::free(list->data);
  *list = FileList{};
}

// The walk's visitor: adds one file, with copies made through the library's
// allocator (so that a fault-injection build fails them in turn too).
inline int add_listed_file(void *ctx, const tavro_file &file, char *err, size_t err_size) {
  auto *list = static_cast<FileList *>(ctx);
  tavro::Text p(file.path_len ? tavro_strndup(file.path, file.path_len) : nullptr);
  tavro::Text l(file.link ? tavro_strdup(file.link) : nullptr);
  if ((file.path_len && !p.get()) || (file.link && !l.get()))
    return tavro_fail(err, err_size, -1, kOutOfMemory);
  if (list->len == list->cap) {
    uint64_t want = list->cap ? list->cap * 2 : 16;
    void *grown = tavro_realloc(list->data, want * sizeof(ListedFile));
    if (!grown) return tavro_fail(err, err_size, -1, kOutOfMemory);
    list->data = static_cast<ListedFile *>(grown);
    list->cap = want;
  }
  list->data[list->len++] = ListedFile{p.release(), l.release(), file.size};
  return 0;
}

// Flattens the files answer of one magnet (tavro_walk_files into a list). On
// success the caller owns the list; on failure it is empty and *has_entries
// is 0.
inline int parse_files(const char *text, size_t len, FileList *list, int *has_entries, char *err,
                       size_t err_size) {
  *list = FileList{};
  *has_entries = 0;
  tavro::Doc doc;
  yyjson_val *data = nullptr;
  int rc = tavro_parse_envelope(text, len, doc.out(), &data, err, err_size);
  if (rc != TAVRO_OK) return rc;
  tavro::Owned<FileList, free_file_list> holder(list);
  rc = tavro_walk_files(data, add_listed_file, list, has_entries, err, err_size);
  if (rc != TAVRO_OK) return rc;
  holder.release();
  return TAVRO_OK;
}

} // namespace tt
