// Reading a file the user named as data: only a regular file is read; a
// FIFO nobody writes to, a device, a folder or a socket is refused at once,
// by name and kind, and a file over the reader's limit is refused whole.
#include "fileio/input_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillet {
namespace {

class InputKindsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::MakeFreshFolder("quillet-input-");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { testing::RemoveFolder(dir_); }
    std::filesystem::path dir_;
};

TEST_F(InputKindsTest, OnlyARegularFileIsReadAndTheRestIsRefusedAtOnce) {
    struct Row {
        const char* name;
        std::function<std::filesystem::path(const std::filesystem::path&)> make;
        InputError error;
        std::string bytes;   // read, when read
        std::string reason;  // part of the reason, when refused
    };
    const Row rows[] = {
        {"regular file", [](auto& d) {
             std::ofstream(d / "in", std::ios::binary) << "12345";
             return d / "in";
         }, InputError::None, "12345", ""},
        {"empty file", [](auto& d) {
             std::ofstream(d / "in", std::ios::binary);
             return d / "in";
         }, InputError::None, "", ""},
        {"at the limit", [](auto& d) {
             std::ofstream(d / "in", std::ios::binary) << std::string(16, 'x');
             return d / "in";
         }, InputError::None, std::string(16, 'x'), ""},
        {"over the limit", [](auto& d) {
             std::ofstream(d / "in", std::ios::binary) << std::string(17, 'x');
             return d / "in";
         }, InputError::TooLarge, "", "larger than 16 bytes"},
        {"missing", [](auto& d) { return d / "none"; }, InputError::Missing, "", "does not exist"},
        {"missing folder", [](auto& d) { return d / "none" / "in"; }, InputError::Missing, "", "does not exist"},
        {"folder", [](auto& d) { return d; }, InputError::NotAFile, "", "is a folder"},
        {"FIFO nobody writes to", [](auto& d) {
             ::mkfifo((d / "in").c_str(), 0644);
             return d / "in";
         }, InputError::NotAFile, "", "is a FIFO"},
        {"link to a FIFO", [](auto& d) {
             ::mkfifo((d / "fifo").c_str(), 0644);
             std::filesystem::create_symlink("fifo", d / "in");
             return d / "in";
         }, InputError::NotAFile, "", "is a FIFO"},
        {"character device", [](auto&) { return std::filesystem::path("/dev/null"); }, InputError::NotAFile, "",
         "is a character device"},
        {"terminal", [](auto&) { return std::filesystem::path("/dev/tty"); }, InputError::NotAFile, "",
         "is a character device"},
        {"socket", [](auto& d) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = (d / "in").string();
             path.copy(address.sun_path, sizeof address.sun_path - 1);
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
             ::close(fd);
             return d / "in";
         }, InputError::NotAFile, "", "is a socket"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        const std::filesystem::path file = row.make(dir_);
        if (row.error == InputError::NotAFile && SpecialFileKind(file).empty()) {
            std::printf("[ row skipped ] %s: %s cannot be made here\n", row.name, file.c_str());
            continue;
        }
        // A read that waited (on a FIFO) would never come back: it runs
        // apart, and a writer that opens and closes the FIFO lets it go if
        // it waits, so that the test fails instead of hanging.
        std::string bytes = "unchanged";
        auto read = std::async(std::launch::async, [&] { return ReadInputFile(file, 16, bytes); });
        if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waits";
            const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        const InputStatus status = read.get();
        EXPECT_EQ(status.error, row.error) << status.reason;
        EXPECT_EQ(bytes, row.bytes);
        if (!row.reason.empty()) {
            EXPECT_NE(status.reason.find(row.reason), std::string::npos) << status.reason;
        }
        EXPECT_EQ(SpecialFileKind(file).empty(), row.error != InputError::NotAFile);
    }
}

}  // namespace
}  // namespace quillet
