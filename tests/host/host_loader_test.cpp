// Loading plug-in files: a file that is no plug-in for this host is refused with what it is before
// anything of it is mapped, and a loaded plug-in runs from a private copy that nothing done to the file
// on disk reaches.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host_support.h"
#include "sehost/host.h"

namespace {

namespace fs = std::filesystem;
using host_test::ErrorOf;

std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Written in place (truncated and rewritten, the file keeping its number), as `cp` over a file does.
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

template <typename T>
T Get(const std::vector<unsigned char>& bytes, size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

template <typename T>
void Put(std::vector<unsigned char>& bytes, size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

std::string GlidePath() { return std::string(SE_PLUGIN_DIR) + "/RZ_Glide.sem"; }
std::string HoldPath() { return std::string(SE_PLUGIN_DIR) + "/kt_MidiHold.sem"; }

// The glide with one field of its ELF-64 headers changed (offsets of the format's little-endian layout).
namespace elf64 {
constexpr size_t kClass = 4;
constexpr size_t kType = 16;
constexpr size_t kMachine = 18;
constexpr size_t kProgramHeaders = 32;
constexpr size_t kSectionHeaders = 40;
constexpr size_t kProgramHeaderCount = 56;
constexpr size_t kProgramHeaderSize = 56;
constexpr size_t kSectionHeaderSize = 64;
constexpr uint32_t kLoad = 1;

// Offset of the first PT_LOAD program header after the first one.
size_t SecondLoad(const std::vector<unsigned char>& bytes) {
    const auto table = Get<uint64_t>(bytes, kProgramHeaders);
    int seen = 0;
    for (uint16_t k = 0; k < Get<uint16_t>(bytes, kProgramHeaderCount); ++k) {
        const size_t at = table + k * kProgramHeaderSize;
        if (Get<uint32_t>(bytes, at) == kLoad && ++seen == 2) return at;
    }
    return 0;
}
// The file offset of a section's contents by name, or 0.
size_t SectionOffset(const std::vector<unsigned char>& bytes, const std::string& name) {
    const auto table = Get<uint64_t>(bytes, kSectionHeaders);
    const uint16_t count = Get<uint16_t>(bytes, 60);
    const uint16_t names = Get<uint16_t>(bytes, 62);
    const auto names_at = Get<uint64_t>(bytes, table + names * kSectionHeaderSize + 24);
    for (uint16_t k = 0; k < count; ++k) {
        const size_t at = table + k * kSectionHeaderSize;
        const char* section_name = reinterpret_cast<const char*>(bytes.data() + names_at + Get<uint32_t>(bytes, at));
        if (name == section_name) return Get<uint64_t>(bytes, at + 24);
    }
    return 0;
}
}  // namespace elf64

struct Refusal {
    std::string name;
    std::function<std::vector<unsigned char>()> bytes;
    std::vector<std::string> parts;  // of the message after "cannot load plug-in '<path>': "
};

std::vector<Refusal> Refusals() {
    using Bytes = std::vector<unsigned char>;
    const auto glide = [] { return ReadBytes(GlidePath()); };
    return {
        {"truncated.sem",
         [&] {
             Bytes bytes = glide();
             bytes.resize(5000);
             return bytes;
         },
         {"a damaged or truncated ELF file: the segment of program header", "past the end of the file (5000 bytes)"}},
        {"windows.sem",
         [] {
             Bytes bytes(512, 0);
             bytes[0] = 'M';
             bytes[1] = 'Z';
             Put<uint32_t>(bytes, 0x3C, 0x80);
             std::memcpy(bytes.data() + 0x80, "PE\0\0", 4);
             Put<uint16_t>(bytes, 0x84, 0x14C);  // i386
             return bytes;
         },
         {"a Windows plug-in (PE file); this host runs ELF plug-ins of " +
          std::string(sizeof(void*) == 8 ? "x86-64" : "")}},
        {"readme.sem",
         [] {
             const std::string text = "This folder holds the plug-ins.\n";
             return Bytes(text.begin(), text.end());
         },
         {"not a loadable library: a text file, not an ELF shared library"}},
        {"empty.sem", [] { return Bytes(); }, {"not a loadable library: an empty file"}},
        {"sections_past_end.sem",
         [&] {
             Bytes bytes = glide();
             Put<uint64_t>(bytes, elf64::kSectionHeaders, bytes.size() - 10);
             return bytes;
         },
         {"a damaged or truncated ELF file: the section header table (bytes ", "lies past the end of the file"}},
        {"section_past_end.sem",
         [&] {
             Bytes bytes = glide();
             const size_t second = Get<uint64_t>(bytes, elf64::kSectionHeaders) + elf64::kSectionHeaderSize;
             Put<uint64_t>(bytes, second + 24, bytes.size() - 1);  // sh_offset; its size runs past the end
             return bytes;
         },
         {"a damaged or truncated ELF file: section 1 (bytes ", "lies past the end of the file"}},
        {"segment_overflow.sem",
         [&] {
             Bytes bytes = glide();
             const size_t load = elf64::SecondLoad(bytes);
             Put<uint64_t>(bytes, load + 8, UINT64_MAX - 0x100);  // p_offset + p_filesz wraps around
             return bytes;
         },
         {"the segment of program header", "lies past the end of the file"}},
        {"word_size.sem",
         [&] {
             Bytes bytes = glide();
             bytes[elf64::kClass] = 1;
             return bytes;
         },
         {"a 32-bit ELF file; this host runs 64-bit ELF plug-ins of x86-64"}},
        {"machine.sem",
         [&] {
             Bytes bytes = glide();
             Put<uint16_t>(bytes, elf64::kMachine, 183);
             return bytes;
         },
         {"an ELF file for AArch64; this host runs 64-bit ELF plug-ins of x86-64"}},
        {"program.sem",
         [&] {
             Bytes bytes = glide();
             Put<uint16_t>(bytes, elf64::kType, 2);
             return bytes;
         },
         {"an ELF program, not a shared library"}},
    };
}

class LoaderFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("sehost_loader_" + std::to_string(::getpid()));
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    std::string Path(const std::string& name) const { return (m_folder / name).string(); }

private:
    fs::path m_folder;
};

// Each damaged or foreign file is refused with what it is, before anything of it is mapped: no fault
// of the process (the truncated glide used to end it with SIGBUS).
TEST_F(LoaderFiles, FilesThatAreNoPlugInsForThisHostAreRefusedWithWhatTheyAre) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the cases patch an x86-64 ELF file";
#endif
    for (const Refusal& refusal : Refusals()) {
        SCOPED_TRACE(refusal.name);
        const std::string path = Path(refusal.name);
        WriteBytes(path, refusal.bytes());
        const std::string error = ErrorOf([&] { sehost::PluginLibrary::Load(path); });
        EXPECT_EQ(error.rfind("cannot load plug-in '" + path + "': ", 0), 0u) << error;
        for (const std::string& part : refusal.parts) {
            EXPECT_NE(error.find(part), std::string::npos) << "'" << error << "' lacks '" << part << "'";
        }
    }
}

// The same files through plughost: bad input, exit status 2, the reason on one line.
TEST_F(LoaderFiles, PlughostInfoRefusesThemAsBadInput) {
#if !defined(PLUGHOST) || !defined(__x86_64__)
    GTEST_SKIP() << "plughost is not part of this build";
#else
    for (const Refusal& refusal : Refusals()) {
        SCOPED_TRACE(refusal.name);
        const std::string path = Path(refusal.name);
        WriteBytes(path, refusal.bytes());
        const std::string command = std::string(PLUGHOST) + " info '" + path + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        std::array<char, 512> chunk{};
        while (size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), got);
        const int status = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), 2) << output;
        EXPECT_EQ(output.rfind("plughost: ", 0), 0u) << output;
        EXPECT_NE(output.find(refusal.parts.front()), std::string::npos) << output;
        EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
    }
#endif
}

// What a glide makes of a rising step, 4 blocks of 64.
std::vector<float> GlideRun(sehost::Patch& patch, int glide) {
    patch.run(256);
    std::vector<float> out;
    patch.take_audio_output(glide, patch.pin(glide, "Glide Out"), out);
    return out;
}

int StartGlide(sehost::Patch& patch, std::shared_ptr<sehost::PluginLibrary> library) {
    const int glide = patch.add(std::move(library), 0);
    patch.set_audio(glide, patch.pin(glide, "Input"), 0.5f);
    patch.start(48000.0f, 64);
    return glide;
}

// A live instance keeps running the code it was made from while its file is overwritten by another
// plug-in (as a rebuild or `cp other.sem` over it does), cut to nothing, and removed; a later load sees
// the file as it is then.
TEST_F(LoaderFiles, ALiveInstanceOutlivesWhatIsDoneToItsFile) {
    const std::string path = Path("copy.sem");
    WriteBytes(path, ReadBytes(GlidePath()));

    sehost::Patch reference;
    const int reference_glide = StartGlide(reference, sehost::PluginLibrary::Load(GlidePath()));
    sehost::Patch patch;
    const auto library = sehost::PluginLibrary::Load(path);
    const int glide = StartGlide(patch, library);
    const std::string glide_name = library->modules().front().name;
    EXPECT_EQ(GlideRun(patch, glide), GlideRun(reference, reference_glide));

    WriteBytes(path, ReadBytes(HoldPath()));
    EXPECT_EQ(GlideRun(patch, glide), GlideRun(reference, reference_glide));
    // Loading the file now is loading the other plug-in, beside the glide's load.
    const auto other = sehost::PluginLibrary::Load(path);
    EXPECT_NE(other->native_handle(), library->native_handle());
    EXPECT_NE(other->modules().front().name, glide_name);
    EXPECT_EQ(sehost::PluginLibrary::Load(path)->native_handle(), other->native_handle());  // unchanged since

    WriteBytes(path, {});
    EXPECT_EQ(GlideRun(patch, glide), GlideRun(reference, reference_glide));
    fs::remove(path);
    EXPECT_EQ(GlideRun(patch, glide), GlideRun(reference, reference_glide));
    EXPECT_NE(ErrorOf([&] { sehost::PluginLibrary::Load(path); }).find("no such file"), std::string::npos);
}

// Loading an unchanged file again answers the live load (one plug-in-wide state, as before); Reload
// always makes a load of its own, which later loads then share.
TEST_F(LoaderFiles, LoadSharesALiveLoadOfTheSameBytesAndReloadMakesANewOne) {
    const std::string path = Path("glide.sem");
    const std::string link = Path("glide_link.sem");
    WriteBytes(path, ReadBytes(GlidePath()));
    fs::create_hard_link(path, link);

    const auto first = sehost::PluginLibrary::Load(path);
    EXPECT_EQ(sehost::PluginLibrary::Load(path)->native_handle(), first->native_handle());
    EXPECT_EQ(sehost::PluginLibrary::Load(link)->native_handle(), first->native_handle());  // another name
    const auto reloaded = sehost::PluginLibrary::Reload(path);
    EXPECT_NE(reloaded->native_handle(), first->native_handle());
    EXPECT_EQ(sehost::PluginLibrary::Load(path)->native_handle(), reloaded->native_handle());

    // The two loads run side by side, each at its own rate: their plug-in-wide states are apart.
    sehost::Patch at_44k;
    StartGlide(at_44k, first);
    sehost::Patch at_96k;
    at_96k.add(reloaded, 0);
    EXPECT_EQ(ErrorOf([&] { at_96k.start(96000.0f, 64); }), "");
}

// A file of equal size but another byte (in its comment section, which nothing loads) is no longer the
// live load: the comparison is of the bytes, not the size or the time.
TEST_F(LoaderFiles, AChangedByteMakesANewLoad) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the case patches a section of an x86-64 ELF file";
#endif
    const std::string path = Path("glide.sem");
    std::vector<unsigned char> bytes = ReadBytes(GlidePath());
    WriteBytes(path, bytes);
    const auto first = sehost::PluginLibrary::Load(path);
    const size_t comment = elf64::SectionOffset(bytes, ".comment");
    ASSERT_NE(comment, 0u);
    bytes[comment] ^= 0x01;
    WriteBytes(path, bytes);
    EXPECT_NE(sehost::PluginLibrary::Load(path)->native_handle(), first->native_handle());
}

}  // namespace
