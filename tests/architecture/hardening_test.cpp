// The programs we ship are built hardened: position-independent, every symbol bound at start-up
// with the relocations read-only afterwards, the stack protector in, and the C library's bounds
// checks in wherever the build optimises. Read straight from each built program's ELF headers,
// dynamic section and dynamic symbols.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct ElfFacts {
  bool position_independent = false;  // ET_DYN marked as a PIE
  bool bound_now = false;             // BIND_NOW, or NOW among the FLAGS_1
  bool relro = false;                 // a GNU_RELRO segment
  std::vector<std::string> imports;   // names of the dynamic symbols
};

template <class T>
std::optional<T> read_at(std::vector<char> const& file, uint64_t offset) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

std::optional<ElfFacts> read_elf(std::string const& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::vector<char> file(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(file.data(), static_cast<std::streamsize>(file.size()));
  auto header = read_at<Elf64_Ehdr>(file, 0);
  if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
    return std::nullopt;
  ElfFacts facts;
  bool pie_flag = false;
  for (unsigned i = 0; i < header->e_phnum; ++i) {
    auto segment = read_at<Elf64_Phdr>(file, header->e_phoff + uint64_t{i} * header->e_phentsize);
    if (!segment) return std::nullopt;
    if (segment->p_type == PT_GNU_RELRO) facts.relro = true;
    if (segment->p_type != PT_DYNAMIC) continue;
    for (uint64_t at = segment->p_offset; at + sizeof(Elf64_Dyn) <= segment->p_offset + segment->p_filesz;
         at += sizeof(Elf64_Dyn)) {
      auto entry = read_at<Elf64_Dyn>(file, at);
      if (!entry || entry->d_tag == DT_NULL) break;
      if (entry->d_tag == DT_BIND_NOW) facts.bound_now = true;
      if (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_BIND_NOW) != 0) facts.bound_now = true;
      if (entry->d_tag == DT_FLAGS_1 && (entry->d_un.d_val & DF_1_NOW) != 0) facts.bound_now = true;
      if (entry->d_tag == DT_FLAGS_1 && (entry->d_un.d_val & DF_1_PIE) != 0) pie_flag = true;
    }
  }
  facts.position_independent = header->e_type == ET_DYN && pie_flag;
  for (unsigned i = 0; i < header->e_shnum; ++i) {
    auto section = read_at<Elf64_Shdr>(file, header->e_shoff + uint64_t{i} * header->e_shentsize);
    if (!section) return std::nullopt;
    if (section->sh_type != SHT_DYNSYM || section->sh_entsize == 0) continue;
    auto names = read_at<Elf64_Shdr>(file, header->e_shoff + uint64_t{section->sh_link} * header->e_shentsize);
    if (!names) return std::nullopt;
    for (uint64_t at = section->sh_offset; at + sizeof(Elf64_Sym) <= section->sh_offset + section->sh_size;
         at += section->sh_entsize) {
      auto symbol = read_at<Elf64_Sym>(file, at);
      if (!symbol) return std::nullopt;
      uint64_t name_at = names->sh_offset + symbol->st_name;
      if (name_at >= file.size()) continue;
      facts.imports.emplace_back(file.data() + name_at, strnlen(file.data() + name_at, file.size() - name_at));
    }
  }
  return facts;
}

bool imports(ElfFacts const& facts, std::string_view name) {
  for (auto const& symbol : facts.imports)
    if (symbol == name) return true;
  return false;
}

bool imports_checked_function(ElfFacts const& facts) {
  for (std::string_view symbol : facts.imports)
    if (symbol.starts_with("__") && symbol.ends_with("_chk") && symbol != "__stack_chk_fail") return true;
  return false;
}

// The build writes the path of every program target, one a line.
std::vector<std::string> programs() {
  std::vector<std::string> list;
  std::ifstream in(KELVANE_PROGRAM_LIST);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) list.push_back(line);
  return list;
}

TEST(Hardening, EveryProgramIsBuiltHardened) {
  auto const list = programs();
  ASSERT_GE(list.size(), 2u);  // kelvane-mcp and kelvane-hook at least
  for (auto const& path : list) {
    SCOPED_TRACE(path);
    auto facts = read_elf(path);
    ASSERT_TRUE(facts.has_value());
    EXPECT_TRUE(facts->position_independent);
    EXPECT_TRUE(facts->bound_now);
    EXPECT_TRUE(facts->relro);
    EXPECT_TRUE(imports(*facts, "__stack_chk_fail"));
    if (KELVANE_OPTIMISED) {
      EXPECT_TRUE(imports_checked_function(*facts));
    }
  }
}

TEST(Hardening, TheCheckTellsAPlainBuildApart) {
  // A program linked without the options: what the check above must not take for hardened.
  auto facts = read_elf(KELVANE_PLAIN_PROGRAM);
  ASSERT_TRUE(facts.has_value());
  EXPECT_FALSE(facts->bound_now);
  EXPECT_FALSE(facts->position_independent);
  EXPECT_FALSE(imports(*facts, "__stack_chk_fail"));
}

}  // namespace
