// SPDX-License-Identifier: BSD-3-Clause
// An output is written where its name points: a new name or a regular file is replaced whole
// by rename, a link is written through to its target, a FIFO, a character device or a socket is
// written in place and stays what it was, a folder or a block device is refused; and the
// temporary file of a killed writer is removed by the next start, a live writer's never.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "storage/file_replace.h"
#include "tests/support/temp_cwd.h"
#include "tests/support/test_files.h"

namespace
{

// Writes content through a replacement of path; the error text, or empty on success.
std::string write_output(const std::string& path, const std::string& content, FifoWait wait = FifoWait::ForReader)
{
    FileReplacement r;
    std::string error;
    if (!file_replace_begin(r, path, error, wait))
        return error;
    if (write(r.fr_fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        const std::string why = std::strerror(errno);
        file_replace_abandon(r);
        return why;
    }
    if (!file_replace_commit(r, error))
        return error;
    return std::string();
}

} // namespace

TEST(OutputKinds, FilesAreReplacedWholeAndLinksWrittenThroughToTheirTarget)
{
    TempCwd cwd;
    ASSERT_EQ(mkdir("real", 0755), 0);
    write_file("real/earlier", "earlier content");
    ASSERT_EQ(chmod("real/earlier", 0640), 0);
    ASSERT_EQ(symlink("real/earlier", "link"), 0);
    ASSERT_EQ(symlink("link", "link-to-link"), 0);
    ASSERT_EQ(symlink("real/not-yet", "dangling"), 0);
    ASSERT_EQ(symlink(".", "real/self"), 0);
    ASSERT_EQ(symlink("loop-b", "loop-a"), 0);
    ASSERT_EQ(symlink("loop-a", "loop-b"), 0);

    struct Case {
        const char* what;
        const char* path; // what is named
        const char* lands; // the regular file that gets the content
        const char* stays; // a link that must stay a link, or null
    };
    const Case cases[] = {
        { "a new name", "new.pcap", "new.pcap", nullptr },
        { "a regular file", "real/earlier", "real/earlier", nullptr },
        { "a link to a file", "link", "real/earlier", "link" },
        { "a link to a link", "link-to-link", "real/earlier", "link-to-link" },
        { "a link to a name that does not exist yet", "dangling", "real/not-yet", "dangling" },
        { "a path through a link to a folder", "real/self/through", "real/through", "real/self" },
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string content = std::string("content ") + std::to_string(++round);
        EXPECT_EQ(write_output(c.path, content), "");
        EXPECT_EQ(kind_of(c.lands), static_cast<mode_t>(S_IFREG));
        EXPECT_EQ(read_file(c.lands), content);
        if (c.stays != nullptr) {
            EXPECT_EQ(kind_of(c.stays), static_cast<mode_t>(S_IFLNK)) << "the link was replaced";
        }
        EXPECT_EQ(partial_files("."), 0u);
        EXPECT_EQ(partial_files("real"), 0u);
    }
    struct stat st {
    };
    ASSERT_EQ(stat("real/earlier", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file lost its mode";

    const std::string loop = write_output("loop-a", "x");
    EXPECT_NE(loop.find("loop-a"), std::string::npos) << loop;
    EXPECT_NE(loop.find(std::strerror(ELOOP)), std::string::npos) << loop;
}

TEST(OutputKinds, FoldersAndBlockDevicesAreRefusedAndLeftAsTheyWere)
{
    TempCwd cwd;
    ASSERT_EQ(mkdir("folder", 0755), 0);
    ASSERT_EQ(symlink("folder", "link-to-folder"), 0);
    struct Case {
        const char* path;
        const char* says;
    };
    std::vector<Case> cases
        = { { "folder", "it is a folder" }, { "link-to-folder", "it is a folder" }, { "folder/", "names a folder" } };
    // A block device when the machine has one to look at (it is only examined, never opened).
    for (const char* disk : { "/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1" }) {
        if (kind_of(disk) == S_IFBLK) {
            cases.push_back({ disk, "it is a block device" });
            break;
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string error = write_output(c.path, "x");
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    EXPECT_EQ(kind_of("folder"), static_cast<mode_t>(S_IFDIR));
    EXPECT_TRUE(std::filesystem::is_empty("folder"));
}

TEST(OutputKinds, FifosDevicesAndSocketsAreWrittenInPlaceAndStayWhatTheyWere)
{
    TempCwd cwd;
    const std::string content(200000, 'q'); // more than a pipe holds: the reader must take it in turns

    // A FIFO with its reader: the reader gets the stream, the FIFO stays a FIFO.
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    std::string got;
    std::thread reader([&got] { got = read_file("fifo"); });
    EXPECT_EQ(write_output("fifo", content), "");
    reader.join();
    EXPECT_TRUE(got == content) << got.size() << " bytes arrived";
    EXPECT_EQ(kind_of("fifo"), static_cast<mode_t>(S_IFIFO));
    // Nobody reading: a window must not wait for a reader that never comes.
    const std::string noReader = write_output("fifo", content, FifoWait::Refuse);
    EXPECT_NE(noReader.find("no program reads from"), std::string::npos) << noReader;

    // Character devices: /dev/null takes everything and stays a device; /dev/full names the
    // system's reason.
    EXPECT_EQ(write_output("/dev/null", content), "");
    EXPECT_EQ(kind_of("/dev/null"), static_cast<mode_t>(S_IFCHR));
    EXPECT_EQ(write_output("/dev/full", content), std::strerror(ENOSPC));
    EXPECT_EQ(kind_of("/dev/full"), static_cast<mode_t>(S_IFCHR));
    ASSERT_EQ(symlink("/dev/null", "null-link"), 0);
    EXPECT_EQ(write_output("null-link", content), "");
    EXPECT_EQ(kind_of("null-link"), static_cast<mode_t>(S_IFLNK));

    // A listening socket gets the bytes over a connection.
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = cwd.path() + "/socket";
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 1), 0);
    std::string received;
    std::thread acceptor([server, &received] {
        const int peer = accept(server, nullptr, nullptr);
        char buffer[65536];
        for (ssize_t n; (n = read(peer, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<size_t>(n));
        close(peer);
    });
    EXPECT_EQ(write_output("socket", content), "");
    acceptor.join();
    close(server);
    EXPECT_TRUE(received == content) << received.size() << " bytes arrived";
    EXPECT_EQ(kind_of("socket"), static_cast<mode_t>(S_IFSOCK));
    EXPECT_EQ(partial_files("."), 0u);
}

TEST(OutputKinds, TheTemporaryFileOfAKilledWriterIsRemovedAtTheNextStart)
{
    TempCwd cwd;
    write_file("earlier.pcap", "earlier");
    // A writer that is killed while it writes.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileReplacement r;
        std::string error;
        if (!file_replace_begin(r, "earlier.pcap", error))
            _exit(1);
        if (write(r.fr_fd, "partial", 7) != 7 || write(ready[1], "x", 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(partial_files("."), 1u) << "the killed writer left no temporary file: the test shows nothing";

    // A writer of this process that is still writing.
    FileReplacement live;
    std::string error;
    ASSERT_TRUE(file_replace_begin(live, "other.pcap", error)) << error;
    // Someone else's file of a similar name that the register does not name.
    write_file(".notes.quillon-partial.keepme", "mine");

    remove_abandoned_partial_files();
    EXPECT_EQ(partial_files("."), 2u) << "the live writer's file or an unlisted one went, or the killed one stayed";
    EXPECT_EQ(read_file("earlier.pcap"), "earlier");
    EXPECT_TRUE(std::filesystem::exists(live.fr_temp));
    EXPECT_TRUE(std::filesystem::exists(".notes.quillon-partial.keepme"));
    ASSERT_TRUE(file_replace_commit(live, error)) << error;
    EXPECT_TRUE(std::filesystem::is_empty(partial_register_dir())) << "register entries stayed behind";
}
