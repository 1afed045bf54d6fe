// Where dump's bytes go: a regular file replaced whole, a link's target
// replaced with the link kept, anything else written in place, "-" to
// standard output; and nothing left beside them.
#include "output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;

namespace {

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/uartmem-output-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string Text(const fs::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void Put(const fs::path &p, const std::string &text)
    {
        std::ofstream(p, std::ios::binary) << text;
    }
    static mode_t Mode(const fs::path &p)
    {
        struct stat st {};
        EXPECT_EQ(stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    static ino_t Inode(const fs::path &p)
    {
        struct stat st {};
        EXPECT_EQ(stat(p.c_str(), &st), 0);
        return st.st_ino;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Writes "new" to name and commits, or leaves it uncommitted.
    static bool Dump(const std::string &name, bool commit = true,
                     OutputFile::Kind expected = OutputFile::Kind::REPLACED)
    {
        OutputFile out;
        if (!out.Open(name))
            return false;
        EXPECT_EQ(out.Is(), expected);
        EXPECT_TRUE(out.Write("new", 3));
        return !commit || out.Commit();
    }

    fs::path dir_;
};

TEST_F(OutputFileTest, ANewFileTakesTheUmasksModeAndNothingIsLeftBeside)
{
    const mode_t mask = umask(027);
    EXPECT_TRUE(Dump(dir_ / "out.bin"));
    umask(mask);
    EXPECT_EQ(Text(dir_ / "out.bin"), "new");
    EXPECT_EQ(Mode(dir_ / "out.bin"), 0640u);
    EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
}

TEST_F(OutputFileTest, AnExistingFileIsReplacedWholeWithItsModeAndNoPartFileIsTouched)
{
    Put(dir_ / "out.bin", "old contents");
    chmod((dir_ / "out.bin").c_str(), 0600);
    Put(dir_ / "out.bin.part", "someone else's");
    const ino_t before = Inode(dir_ / "out.bin");
    EXPECT_TRUE(Dump(dir_ / "out.bin"));
    EXPECT_EQ(Text(dir_ / "out.bin"), "new");
    EXPECT_EQ(Mode(dir_ / "out.bin"), 0600u);
    EXPECT_NE(Inode(dir_ / "out.bin"), before) << "replaced by a rename, not rewritten";
    EXPECT_EQ(Text(dir_ / "out.bin.part"), "someone else's");
    EXPECT_EQ(Names(), (std::vector<std::string>{"out.bin", "out.bin.part"}));
}

TEST_F(OutputFileTest, AnUncommittedDumpLeavesTheOldFileAndNothingElse)
{
    Put(dir_ / "out.bin", "old");
    EXPECT_TRUE(Dump(dir_ / "out.bin", false));
    EXPECT_EQ(Text(dir_ / "out.bin"), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
    EXPECT_TRUE(Dump(dir_ / "fresh.bin", false));
    EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
}

TEST_F(OutputFileTest, ALinkIsFollowedAndKeptItsTargetReplaced)
{
    fs::create_directory(dir_ / "real");
    Put(dir_ / "real" / "target.bin", "old");
    chmod((dir_ / "real" / "target.bin").c_str(), 0604);
    fs::create_symlink("real/target.bin", dir_ / "link");
    fs::create_symlink("link", dir_ / "link2"); // a chain
    fs::create_symlink("real/absent.bin", dir_ / "dangling");
    for (const char *name : {"link", "link2"}) {
        EXPECT_TRUE(Dump(dir_ / name));
        EXPECT_TRUE(fs::is_symlink(dir_ / name));
    }
    EXPECT_EQ(Text(dir_ / "real" / "target.bin"), "new");
    EXPECT_EQ(Mode(dir_ / "real" / "target.bin"), 0604u);
    EXPECT_TRUE(Dump(dir_ / "dangling"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
    EXPECT_EQ(Text(dir_ / "real" / "absent.bin"), "new");
    std::vector<std::string> inReal;
    for (const auto &e : fs::directory_iterator(dir_ / "real"))
        inReal.push_back(e.path().filename().string());
    std::sort(inReal.begin(), inReal.end());
    EXPECT_EQ(inReal, (std::vector<std::string>{"absent.bin", "target.bin"}));
}

TEST_F(OutputFileTest, AFifoIsWrittenInPlaceAndKept)
{
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string read;
    std::thread reader([&] { read = Text(fifo); });
    EXPECT_TRUE(Dump(fifo, true, OutputFile::Kind::STREAM));
    reader.join();
    EXPECT_EQ(read, "new");
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(Names(), std::vector<std::string>{"fifo"});
}

TEST_F(OutputFileTest, ADeviceIsWrittenInPlaceAndKept)
{
    fs::create_symlink("/dev/null", dir_ / "null");
    for (const std::string &name : {std::string("/dev/null"), (dir_ / "null").string()}) {
        EXPECT_TRUE(Dump(name, true, OutputFile::Kind::STREAM));
        struct stat st {};
        ASSERT_EQ(stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / "null"));
}

TEST_F(OutputFileTest, DashIsStandardOutput)
{
    OutputFile out;
    ASSERT_TRUE(out.Open("-"));
    EXPECT_EQ(out.Is(), OutputFile::Kind::STANDARD);
    EXPECT_EQ(out.Stream(), stdout);
}

TEST_F(OutputFileTest, AFolderOrAMissingFolderIsRefused)
{
    EXPECT_FALSE(Dump(dir_.string()));
    EXPECT_FALSE(Dump(dir_ / "no" / "such.bin"));
    EXPECT_TRUE(fs::is_empty(dir_));
}

} // namespace
