// SPDX-License-Identifier: BSD-3-Clause
// Small file helpers the tests share.
#include "tests/support/test_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

std::string read_file(const std::string& path)
{
    // A file that cannot be opened gives no characters: inserting its buffer then only sets the
    // fail state of text, and str() still returns an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

mode_t kind_of(const std::string& path)
{
    struct stat st {
    };
    // lstat does not follow links, so a link whose target is gone still gives S_IFLNK here while
    // exists() returns false.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

size_t partial_files(const std::string& folder)
{
    size_t n = 0;
    // Looks at this folder only, not below it, and throws when the folder cannot be opened.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        n += entry.path().filename().string().find(".quillon-partial.") != std::string::npos;
    return n;
}
