// SPDX-License-Identifier: BSD-3-Clause
// The capture data file: every raw packet of a live capture, recorded with its length and
// timestamp behind a 24-byte header, in a memory-mapped file that grows by doubling. Saved
// captures are the same format and are read back through a read-only handle.
//
//   0 u32 magic "WRDH" | 4 u32 0 | 8 u64 total data bytes | 16 u64 write offset (24 + total)
//   24 ... packet records: u32 n (0..4096) | u64 timestamp | n bytes
//
// Rules of use:
// - A handle's lock serialises its own writes, reads and clearing; several threads may call
//   them. Opening, reopening and closing a handle are not covered by it: the owner (the
//   decoder's live handle) keeps its users out while it replaces or closes the handle.
// - Handles from open_data_file and reopen_data_file are writable; a handle from
//   open_capture_data_file is read-only: it never changes the file (writes and clearing are
//   refused, closing does not truncate).
// - The caller owns a handle until close_capture_file, which always releases it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "storage/hierarchy_storage.h"

constexpr size_t kHdHeaderSize = 24;
constexpr size_t kHdRecordHeaderSize = 12; // u32 length + u64 timestamp
// Longest packet (and longest single write) the file takes.
constexpr int kHdMaxWrite = 4096;
// Name of the live capture data file in the "data" directory.
constexpr const char* kHdLiveFileName = "capusbdata.tavlo";

struct HierarchyData {
    int hFile = -1; // file descriptor
    char* filename = nullptr; // private copy: a name in "data", or the path of a saved file
    unsigned char* mapped = nullptr; // guarded by lock (remapped on growth)
    size_t mapped_size = 0; // guarded by lock
    size_t file_size = 0; // guarded by lock
    int growth_refused = 0; // errno of the first refused growth (file_map.h), until a clear; guarded by lock
    unsigned char* header = nullptr; // == mapped; guarded by lock
    uint64_t read_pos = 0; // data bytes consumed by reads since opening or clearing; guarded by lock
    bool writable = false; // set at opening, never changed
    std::mutex lock;
};

// Creates or empties "data/<name>" (5 MiB, fresh header). The writable handle, or null.
HierarchyData* open_data_file(const char* name);
// Reopens the existing "data/<name>" for appending with its records kept: checks the magic
// and that 24 + total == write offset <= file size, and writes on at the write offset. The
// writable handle, or null (logged; the file is not changed).
HierarchyData* reopen_data_file(const char* name);
// The same for the file open as fd (which stays the caller's): a file whose name is gone
// (its folder was deleted) keeps its records this way. name is kept for messages.
HierarchyData* reopen_data_file_fd(int fd, const char* name);
// Opens a saved capture at path (no directory prefix) read-only; null unless it is at least a
// header long and begins with the magic. A total beyond the file is accepted (reads stop at
// the file's end) and logged.
HierarchyData* open_capture_data_file(const char* path);
// Opens an existing, non-empty file read-only. Returns the descriptor and *out_size, or -1
// (logged).
int open_capture_file(const char* path, size_t* out_size);

// Appends n bytes at the write offset; returns n, or 0 (nothing written) for a null or
// read-only handle, n outside 0..4096, or a file that cannot grow.
int write_data_file(HierarchyData* hd, const void* bytes, int n);
// Appends one whole packet record (12-byte header, then n bytes) or nothing; returns 12 + n,
// or 0 as write_data_file.
int write_capture_record(HierarchyData* hd, uint64_t timestamp, const void* bytes, int n);
// Copies the next n bytes of data into dst and advances the read position; returns n, or 0
// when the handle or dst is null or fewer than n bytes remain within total and the file.
int read_data_file(HierarchyData* hd, void* dst, int n);
// Empties the file's records (total 0, write offset 24, read position 0); the file keeps its
// size. 0, or -1 for a null or read-only handle.
int clear_data_file(HierarchyData* hd);
// Grows a writable handle's file to size bytes (reserved on disk) and remaps it; 0, or -1 with
// the old mapping kept. Takes the handle's lock.
int extend_hd_file(HierarchyData* hd, size_t size);
// Unmaps, sets a writable handle's file to 24 + total bytes, closes it and frees the handle
// (always). 0, or -1 when unmapping or truncating failed (logged). Null ignored (0).
int close_capture_file(HierarchyData* hd);

// The header's total (data bytes recorded), under the handle's lock; 0 for a null handle.
uint64_t hd_get_total(HierarchyData* hd);
