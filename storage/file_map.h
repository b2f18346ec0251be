// SPDX-License-Identifier: BSD-3-Clause
// File and mapping helpers shared by the hierarchy store and the capture data file: the path
// rule for the "data" directory, disk reservation, and growing a mapped file safely.
//
// Rules of use: the functions keep no state; callers hold whatever lock guards the mapping
// they pass in. A grown mapping replaces the old one, whose addresses are invalid afterwards.
#pragma once

#include <cstddef>
#include <string>

// Longest path of a data file, terminating zero excluded.
constexpr size_t kHsMaxPath = 255;

// The folder every data file is in: kHsDataDir unless hs_set_data_dir was called.
const char* hs_data_dir();
// Chooses that folder (absolute, or relative to the working directory); call once at start,
// before any store or data file is opened: the stores keep no copy of it. A folder deleted
// later is made again (with its missing parents, when absolute) by the next file opened in it.
void hs_set_data_dir(const std::string& path);

// Builds "<data folder>/<name>" into out (kHsMaxPath + 1 bytes). False when name is null or the path
// would be longer than kHsMaxPath.
bool data_file_path(const char* name, char* out);
// Reserves size bytes for fd on disk, extending the file to size when shorter; a full disk or
// a file size limit fails here instead of as SIGBUS on a later write into the mapping.
// 0, or -1 with errno set.
int reserve_file_space(int fd, size_t size);
// Maps size bytes of fd shared read-only. Null on failure ("cannot map the row file").
unsigned char* map_file_readonly(int fd, size_t size);
// The growth functions below take a file's refusal latch (`int*`, owned by the file's handle,
// 0 while its growth was never refused): the first refusal of room on disk or of the address
// space reserved (a full disk, a file size limit) stores its errno there, and every later call
// then fails at once with that errno without asking the system again. A full disk answers
// every attempt the same way, and slowly (tmpfs takes and frees what it can on each), so one
// refused row must not make every later row pay for its own refusal. The handle clears the
// latch when its file starts over (Clear, a new capture).

// Grows fd to new_size (reserved on disk) and its mapping *mapped (mapped read-write when null)
// to new_size, where the mapping may move; a failure keeps *mapped and *mapped_size valid and
// logs nothing (errno says why: the caller reports a cause once, not once per row). *file_size
// tracks the file's length; *refused is the file's latch (see above). 0 or -1.
int grow_mapped_file(
    int fd, size_t new_size, unsigned char** mapped, size_t* mapped_size, size_t* file_size, int* refused);

// The size a file grows to so that it holds need bytes: need and a quarter more, rounded down
// to whole steps of kFileGrowthStep (up, while need is under four steps), never less than
// current. Once a file is past a few steps, the room
// it keeps unused stays within a quarter of what is used (doubling would leave up to as much
// unused as used), at some 20 growths for every doubling of its size instead of one.
size_t file_growth_size(size_t current, size_t need);
// 1 MiB: a growth costs a reservation on disk and a mapping, so it is never taken for less.
constexpr size_t kFileGrowthStep = size_t(1) << 20;

// Reserves *reserve bytes of address space (no memory, no file), or the largest half, quarter,
// ... of it that the process can get and that still holds size, and maps the first size bytes
// of fd shared read-write at its start; the rest stays inaccessible until grow_reserved_mapping
// maps it. *reserve becomes what was reserved. The mapping never moves, so addresses into it stay
// valid for readers on any thread. Null on failure ("cannot map the row file"); release it with
// munmap(base, *reserve).
unsigned char* map_file_reserved(int fd, size_t size, size_t* reserve);
// Grows fd to new_size (reserved on disk) and maps the part [*mapped_size, new_size) in place
// behind the mapping at base, which stays where it is. *file_size tracks the file's length. 0,
// or -1 with nothing mapped anew when the disk space, the reservation (new_size > reserve,
// errno EFBIG) or the mapping fails; logs nothing (errno says why: the caller reports a cause
// once, not once per row). *refused is the file's latch (see above).
int grow_reserved_mapping(
    int fd, unsigned char* base, size_t reserve, size_t new_size, size_t* mapped_size, size_t* file_size, int* refused);
