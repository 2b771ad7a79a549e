// fuzz_image_tools.cpp: the image tools' list and split on damaged cartridge
// images. A base image built by make_image from a few host files is damaged by
// the input (patches over its file and name directories, now and then a cut
// file) and listed or split into a scratch directory. Nothing may be written
// outside that directory but "split_img.log", only regular files inside it, each
// named after a name of the image; list writes nothing at all.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz_env.h"
#include "imgtools/img_cde.h"
#include "support/host_ui_double.h"

namespace {

constexpr size_t DIR_AREA = static_cast<size_t>(FDIR_BYTES) + NDIR_BYTES; // from page FDIR_PAGE on
constexpr size_t DIR_START = static_cast<size_t>(FDIR_PAGE) * PAGE_BYTES;

unsigned char base_logical[DISK_BYTES]; // the base image, Medos's order
unsigned char work[DIR_AREA];           // its directories as the input leaves them
std::vector<std::string> root_after_split;

// The base image's directory sectors go back into the image file as they were.
void write_directory_sectors(std::FILE *f, const unsigned char *dirs) {
  for (size_t off = 0; off < DIR_AREA; off += SECTOR_BYTES) {
    int j = static_cast<int>((DIR_START + off) / SECTOR_BYTES);
    std::fseek(f, static_cast<long>(sect_xlate(j)) * SECTOR_BYTES, SEEK_SET);
    std::fwrite(dirs + off, 1, SECTOR_BYTES, f);
  }
  std::fflush(f);
}

// The names of the entries in use in the damaged name directory.
std::set<std::string> image_names() {
  std::set<std::string> names;
  const unsigned char *nd = work + FDIR_BYTES;
  for (int n = 0; n < FILE_COUNT; ++n) {
    const unsigned char *e = nd + n * 32;
    if (get_word(e, 12) == 0) continue;
    char name[NAME_LEN + 1];
    std::memcpy(name, e, NAME_LEN);
    name[NAME_LEN] = '\0';
    killspace(name);
    names.insert(name);
  }
  return names;
}

bool named_after_the_image(const std::string &file, const std::set<std::string> &names) {
  for (const std::string &n : names)
    if (!n.empty() && file.compare(0, n.size(), n) == 0) return true;
  return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_prepare(argc, argv);
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  namespace fs = std::filesystem;
  fs::create_directories("src");
  fs::create_directories("out");
  put_file("ascii.def", "TXT\nMOD\n");
  put_file("src/PC.BootFile", std::string(5000, 'B'));
  put_file("src/Notes.TXT", "line one\nline two\r\n");
  put_file("src/Prog.MOD", "MODULE Prog;\nEND Prog.\n");
  std::string big(70000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  put_file("src/Big.OBJ", big);
  put_file("src/Empty", "");
  if (!make_image("src", "base.img", true)) fuzz_fail("the base image cannot be built");
  std::memcpy(base_logical, DiskImage, sizeof base_logical);
  if (!split_image_file("base.img", "out", true)) fuzz_fail("the base image does not split");
  empty_directory("out");
  root_after_split = listing(".");
  rec_clear();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_scratch();
  FuzzInput in(data, size);
  const uint8_t flags = in.byte();
  const bool fixlf = flags & 1, split = flags & 2, cut = (flags & 0x1C) == 0x1C;
  const size_t cut_at = (in.word() * 4099u) % DISK_BYTES;

  // Patches: offset (3 bytes, within the directories), length, bytes.
  std::memcpy(work, base_logical + DIR_START, DIR_AREA);
  while (!in.done()) {
    size_t off = (in.byte() | (in.byte() << 8) | (static_cast<size_t>(in.byte()) << 16)) % DIR_AREA;
    std::string bytes = in.bytes(in.byte());
    if (bytes.size() > DIR_AREA - off) bytes.resize(DIR_AREA - off);
    std::memcpy(work + off, bytes.data(), bytes.size());
  }
  std::FILE *img = std::fopen("base.img", "rb+");
  FUZZ_CHECK(img != nullptr, "the base image is gone");
  write_directory_sectors(img, work);
  std::fclose(img);
  const char *image = "base.img";
  if (cut) {
    std::FILE *src = std::fopen("base.img", "rb");
    std::string bytes(cut_at, '\0');
    size_t got = std::fread(&bytes[0], 1, cut_at, src);
    std::fclose(src);
    bytes.resize(got);
    put_file("cut.img", bytes);
    image = "cut.img";
  }

  rec_clear();
  const std::vector<std::string> root_before = listing(".");
  if (split) {
    split_image_file(image, "out", fixlf);
    FUZZ_CHECK(listing(".") == root_after_split || listing(".") == root_before,
               "the split wrote outside its target directory");
    FUZZ_CHECK(all_regular_files("out"), "the split made something other than a regular file");
    const std::set<std::string> names = image_names();
    for (const std::string &f : listing("out"))
      FUZZ_CHECK(cut || named_after_the_image(f, names), "the split wrote a file the image does not name: " + f);
    empty_directory("out");
  } else {
    list_image_file(image, fixlf);
    FUZZ_CHECK(listing(".") == root_before, "list wrote a file");
    FUZZ_CHECK(listing("out").empty(), "list wrote into the target directory");
  }
  if (cut) std::remove("cut.img");

  img = std::fopen("base.img", "rb+");
  FUZZ_CHECK(img != nullptr, "the base image is gone");
  write_directory_sectors(img, base_logical + DIR_START);
  std::fclose(img);
  return 0;
}
