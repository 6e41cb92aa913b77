// The ELF checks, written from the format's layouts (the System V gABI) rather than <elf.h>, so that every
// build of the host, Windows included, compiles them and reads a file in its own byte order.
#include "plugin_image.h"

#include <cstdint>
#include <cstdio>

namespace sehost {
namespace detail {

namespace {

// Values of the identification bytes, the header type and the segment and section types, compared
// against fields read from the file.
constexpr unsigned char kElfClass32 = 1;
constexpr unsigned char kElfClass64 = 2;
constexpr unsigned char kElfLittleEndian = 1;
constexpr unsigned char kElfBigEndian = 2;
constexpr uint16_t kTypeRelocatable = 1;
constexpr uint16_t kTypeExecutable = 2;
constexpr uint16_t kTypeShared = 3;
constexpr uint16_t kTypeCore = 4;
constexpr uint32_t kSegmentNull = 0;
constexpr uint32_t kSegmentLoad = 1;
constexpr uint32_t kSectionNull = 0;
constexpr uint32_t kSectionNoBits = 8;  // occupies no bytes of the file (.bss)

#if defined(__x86_64__) || defined(_M_X64)
// The e_machine value of this build's processor, chosen at compile time from the compiler's target
// macros; ElfDefect compares each file's value against it.
constexpr uint16_t kHostMachine = 62;
#elif defined(__i386__) || defined(_M_IX86)
constexpr uint16_t kHostMachine = 3;
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr uint16_t kHostMachine = 183;
#elif defined(__arm__) || defined(_M_ARM)
constexpr uint16_t kHostMachine = 40;
#elif defined(__riscv)
constexpr uint16_t kHostMachine = 243;
#elif defined(__powerpc64__)
constexpr uint16_t kHostMachine = 21;
#elif defined(__loongarch__)
constexpr uint16_t kHostMachine = 258;
#else
constexpr uint16_t kHostMachine = 0;  // unknown: the processor is left to the platform's loader
#endif

// The class follows pointer width, so a 64-bit build accepts only 64-bit files. Byte order is
// little-endian unless the compiler reports big-endian.
constexpr unsigned char kHostClass = sizeof(void*) == 8 ? kElfClass64 : kElfClass32;
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr unsigned char kHostByteOrder = kElfBigEndian;
#else
constexpr unsigned char kHostByteOrder = kElfLittleEndian;
#endif

// Returns null for any value not listed, so callers fall back to the raw number.
const char* MachineName(uint16_t machine) {
    switch (machine) {
        case 3:
            return "x86 (32-bit)";
        case 8:
            return "MIPS";
        case 20:
            return "PowerPC";
        case 21:
            return "PowerPC 64";
        case 22:
            return "IBM S/390";
        case 40:
            return "ARM (32-bit)";
        case 43:
            return "SPARC v9";
        case 50:
            return "IA-64";
        case 62:
            return "x86-64";
        case 183:
            return "AArch64";
        case 243:
            return "RISC-V";
        case 258:
            return "LoongArch";
        default:
            return nullptr;
    }
}

std::string MachineText(uint16_t machine) {
    const char* name = MachineName(machine);
    return name != nullptr ? name : "processor " + std::to_string(machine) + " (e_machine)";
}

// Appended to every rejection for class, byte order or processor, so the message also says what
// would load.
std::string HostText() {
    return std::string("this host runs ") + (kHostClass == kElfClass64 ? "64-bit" : "32-bit") + " ELF plug-ins of " +
           HostMachineName();
}

// The fields of the headers, read in the file's byte order at the offsets of its class.
class ElfReader {
public:
    // wide selects the 64-bit layout, and big_endian the order in which multi-byte fields are
    // assembled. Reads do no bounds checks, so every offset passed must already be known to lie
    // inside the file.
    ElfReader(const unsigned char* bytes, bool wide, bool big_endian)
        : m_bytes(bytes), m_wide(wide), m_big_endian(big_endian) {}

    // The 64-bit class widens addresses and offsets to eight bytes, which enlarges all three
    // structures.
    size_t header_size() const { return m_wide ? 64 : 52; }
    size_t program_header_size() const { return m_wide ? 56 : 32; }
    size_t section_header_size() const { return m_wide ? 64 : 40; }

    // The type and machine fields share offsets in both classes. Later fields sit at different
    // offsets because the 64-bit header's addresses and offsets take eight bytes.
    uint16_t type() const { return U16(16); }
    uint16_t machine() const { return U16(18); }
    uint64_t program_headers_at() const { return m_wide ? U64(32) : U32(28); }
    uint64_t section_headers_at() const { return m_wide ? U64(40) : U32(32); }
    uint16_t program_header_entry() const { return U16(m_wide ? 54 : 42); }
    uint16_t program_headers() const { return U16(m_wide ? 56 : 44); }
    uint16_t section_header_entry() const { return U16(m_wide ? 58 : 46); }
    uint16_t sections() const { return U16(m_wide ? 60 : 48); }

    // Program header `at` (its offset in the file, checked to lie inside it).
    uint32_t segment_type(uint64_t at) const { return U32(at); }
    // Within a program header, the 64-bit layout places flags right after the type and widens the
    // other fields, so the file offset is at 8 rather than 4.
    uint64_t segment_offset(uint64_t at) const { return m_wide ? U64(at + 8) : U32(at + 4); }
    uint64_t segment_file_size(uint64_t at) const { return m_wide ? U64(at + 32) : U32(at + 16); }

    // The section type sits at 4 in both classes. Offset and size move with the wider 64-bit
    // address fields.
    uint32_t section_type(uint64_t at) const { return U32(at + 4); }
    uint64_t section_offset(uint64_t at) const { return m_wide ? U64(at + 24) : U32(at + 16); }
    uint64_t section_size(uint64_t at) const { return m_wide ? U64(at + 32) : U32(at + 20); }

private:
    // Assembles width bytes most significant first. For little-endian it walks the field
    // backwards, so bytes 34 12 read with width 2 give 0x1234; big-endian reads 12 34 forwards for
    // the same value.
    uint64_t Read(uint64_t at, unsigned width) const {
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            const unsigned char byte = m_bytes[at + (m_big_endian ? i : width - 1 - i)];
            value = (value << 8) | byte;
        }
        return value;
    }
    uint16_t U16(uint64_t at) const { return static_cast<uint16_t>(Read(at, 2)); }
    uint32_t U32(uint64_t at) const { return static_cast<uint32_t>(Read(at, 4)); }
    uint64_t U64(uint64_t at) const { return Read(at, 8); }

    const unsigned char* m_bytes;
    bool m_wide;
    bool m_big_endian;
};

// n * each, or the largest value when that overflows (for messages about tables that cannot fit).
uint64_t Times(uint64_t n, uint64_t each) { return each != 0 && n > UINT64_MAX / each ? UINT64_MAX : n * each; }

// Whether [offset, offset + length) lies inside a file of `size` bytes, without overflow.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

std::string Span(uint64_t offset, uint64_t length) {
    return "bytes " + std::to_string(offset) + " to " + std::to_string(offset + length);
}

// Builds the message for a table, segment or section that reaches beyond the file; size is the
// file's length in bytes.
std::string PastEnd(const std::string& what, uint64_t offset, uint64_t length, uint64_t size) {
    // offset + length may overflow: say it in parts then.
    const std::string where = length <= UINT64_MAX - offset
                                  ? Span(offset, length)
                                  : std::to_string(length) + " bytes at " + std::to_string(offset);
    return "a damaged or truncated ELF file: " + what + " (" + where + ") lies past the end of the file (" +
           std::to_string(size) + " bytes)";
}

// Printable ASCII, UTF-8 and white space: what a text file, a script or a listing holds.
bool LooksLikeText(const unsigned char* bytes, size_t size) {
    // Only the first 4096 bytes are examined, so binary bytes past that point do not stop a file
    // counting as text.
    const size_t sample = size < 4096 ? size : 4096;
    for (size_t i = 0; i < sample; ++i) {
        const unsigned char c = bytes[i];
        const bool space = c == '\n' || c == '\r' || c == '\t' || c == '\f';
        // Bytes from 0x80 up pass, which admits UTF-8. Any other control byte, such as NUL, or a
        // DEL byte rejects the file.
        if (c < 0x20 && !space) return false;
        if (c == 0x7F) return false;
    }
    return true;
}

std::string ElfDefect(const unsigned char* bytes, size_t size) {
    // bytes[4] and bytes[5] are the class and data bytes of the identification; PluginImageDefect
    // has already ensured at least 16 bytes, so both are readable.
    const unsigned char word = bytes[4];
    const unsigned char order = bytes[5];
    if (word != kElfClass32 && word != kElfClass64) {
        return "a damaged ELF file: unknown word size (class " + std::to_string(word) + ")";
    }
    // Class and byte order are settled before any field is read, since the reader cannot place or
    // assemble fields without both.
    if (word != kHostClass) {
        return std::string("a ") + (word == kElfClass64 ? "64-bit" : "32-bit") + " ELF file; " + HostText();
    }
    if (order != kElfLittleEndian && order != kElfBigEndian) {
        return "a damaged ELF file: unknown byte order (data " + std::to_string(order) + ")";
    }
    if (order != kHostByteOrder) {
        return std::string("a ") + (order == kElfBigEndian ? "big-endian" : "little-endian") + " ELF file; " +
               HostText();
    }
    const ElfReader elf(bytes, word == kElfClass64, order == kElfBigEndian);
    // Only 16 bytes were guaranteed so far; the full 52- or 64-byte header must be present before
    // any reader accessor runs.
    if (size < elf.header_size()) {
        return "a damaged or truncated ELF file: it ends inside its header (" + std::to_string(size) + " bytes)";
    }
    if (kHostMachine != 0 && elf.machine() != kHostMachine) {
        return "an ELF file for " + MachineText(elf.machine()) + "; " + HostText();
    }
    // Only a shared object passes; every other type gets a message saying what the file is
    // instead.
    switch (elf.type()) {
        case kTypeShared:
            break;
        case kTypeExecutable:
            return "an ELF program, not a shared library; a plug-in is built as a shared library";
        case kTypeRelocatable:
            return "an ELF object file, not a shared library; a plug-in is built as a shared library";
        case kTypeCore:
            return "an ELF core dump, not a plug-in";
        default:
            return "an ELF file of unknown type " + std::to_string(elf.type()) + ", not a shared library";
    }

    const uint64_t segments_at = elf.program_headers_at();
    const uint64_t segments = elf.program_headers();
    // The count is 16 bits wide, so multiplying it by 56 cannot overflow, and the table check
    // below is exact.
    if (segments == 0) {
        return "a damaged ELF file: it has no program headers, so nothing to load";
    }
    // An entry size other than the class's would put every computed header offset in the wrong
    // place, so it is refused rather than used.
    if (elf.program_header_entry() != elf.program_header_size()) {
        return "a damaged ELF file: program headers of " + std::to_string(elf.program_header_entry()) +
               " bytes (the format's are " + std::to_string(elf.program_header_size()) + ")";
    }
    if (!Inside(segments_at, segments * elf.program_header_size(), size)) {
        return PastEnd("the program header table", segments_at, segments * elf.program_header_size(), size);
    }
    bool loads = false;
    // Each non-null segment's file range must fit in the file. loads records whether any entry is
    // kSegmentLoad, so a file whose segments are all of other types fails after the loop.
    for (uint64_t k = 0; k < segments; ++k) {
        const uint64_t at = segments_at + k * elf.program_header_size();
        const uint32_t type = elf.segment_type(at);
        if (type == kSegmentNull) continue;
        loads = loads || type == kSegmentLoad;
        const uint64_t offset = elf.segment_offset(at);
        const uint64_t length = elf.segment_file_size(at);
        if (!Inside(offset, length, size)) {
            return PastEnd("the segment of program header " + std::to_string(k), offset, length, size);
        }
    }
    if (!loads) {
        return "a damaged ELF file: no program header names a segment to load";
    }

    const uint64_t sections_at = elf.section_headers_at();
    if (sections_at == 0) {
        return "";  // no section header table: the loader reads none
    }
    if (elf.section_header_entry() != elf.section_header_size()) {
        return "a damaged ELF file: section headers of " + std::to_string(elf.section_header_entry()) +
               " bytes (the format's are " + std::to_string(elf.section_header_size()) + ")";
    }
    // Only the first entry is checked here, because it must be readable before the true count is
    // known; the whole table is checked once the count is settled.
    if (!Inside(sections_at, elf.section_header_size(), size)) {
        return PastEnd("the section header table", sections_at, elf.section_header_size(), size);
    }
    // Past 0xFF00 sections the count is kept in the first section header's size.
    uint64_t sections = elf.sections();
    if (sections == 0) {
        sections = elf.section_size(sections_at);
    }
    if (sections > (size - sections_at) / elf.section_header_size()) {
        return PastEnd("the section header table", sections_at, Times(sections, elf.section_header_size()), size);
    }
    // Entry 0 is reserved and holds the count rather than a section, so the walk starts at 1. Null
    // entries and kSectionNoBits sections occupy no file bytes and are skipped.
    for (uint64_t k = 1; k < sections; ++k) {
        const uint64_t at = sections_at + k * elf.section_header_size();
        const uint32_t type = elf.section_type(at);
        if (type == kSectionNull || type == kSectionNoBits) continue;
        const uint64_t offset = elf.section_offset(at);
        const uint64_t length = elf.section_size(at);
        if (!Inside(offset, length, size)) {
            return PastEnd("section " + std::to_string(k), offset, length, size);
        }
    }
    return "";
}

}  // namespace

// Falls back to a generic phrase when kHostMachine is 0 or not in MachineName's list.
const char* HostMachineName() {
    const char* name = MachineName(kHostMachine);
    return name != nullptr ? name : "this processor";
}

std::string PluginImageDefect(const unsigned char* bytes, size_t size) {
    if (size == 0) {
        return "not a loadable library: an empty file";
    }
    // Recognised by its four-byte magic. Fewer than 16 bytes cannot hold the identification that
    // ElfDefect reads first.
    if (size >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F') {
        if (size < 16) {
            return "a damaged or truncated ELF file: it ends inside its header (" + std::to_string(size) + " bytes)";
        }
        return ElfDefect(bytes, size);
    }
    // A file starting with "MZ" is named as a Windows plug-in rather than checked further.
    if (size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
        return "a Windows plug-in (PE file); this host runs ELF plug-ins of " + std::string(HostMachineName());
    }
    // Text is tested after both magics, so a file starting with the printable "MZ" is reported as
    // a Windows plug-in, not as text.
    if (LooksLikeText(bytes, size)) {
        return "not a loadable library: a text file, not an ELF shared library";
    }
    // Otherwise up to the first four bytes are shown as hex pairs, such as "00 01 02 03"; each
    // pair fits the four-byte buffer with its terminator.
    std::string start;
    for (size_t i = 0; i < size && i < 4; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        start += (i == 0 ? "" : " ") + std::string(hex);
    }
    return "not a loadable library: neither an ELF shared library nor a Windows plug-in (it starts with bytes " +
           start + ")";
}

}  // namespace detail
}  // namespace sehost
