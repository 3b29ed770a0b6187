/*
 * Runs the set_wallpaper and get_wallpaper commands by name, as the window would, and compares
 * their JSON replies and the files they leave in the config folder. A picked picture must pass by
 * extension, file type, size and first bytes before its copy replaces the old wallpaper. The
 * lookup works from file names in that folder alone, so the tests also call image_mime,
 * image_extension and current directly for inputs the commands would hide.
 */
#include "src/commands/wallpaper.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "src/commands/blob/blob.h"
#include "tests/src/commands/call.h"

namespace quor::commands::wallpaper {
namespace {

namespace fs = std::filesystem;
using quor::testing::read_text;
using quor::testing::write_text;

// The eight signature bytes decide the kind. The text after them is no picture data, so nothing
// may try to decode the image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";
// The space after \xe0 ends the escape; without it the letter a would be read as another hex
// digit.
const std::string kJpeg = "\xff\xd8\xff\xe0 a jpeg";

class Wallpaper : public testing::CommandTest {
 protected:
  fs::path config() const { return dir.path() / "config"; }
  fs::path picked(const std::string& name, const std::string& bytes) {
    fs::create_directories(dir.path() / "picked");
    write_text(dir.path() / "picked" / name, bytes);
    return dir.path() / "picked" / name;
  }
  // The path goes into the JSON unescaped, so names used here must hold no quote, backslash or
  // control character.
  std::string set(const fs::path& file) { return call("set_wallpaper", R"({"filePath":")" + file.string() + R"("})"); }
  std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }
};

TEST_F(Wallpaper, SetWritesANameThatGetFinds) {
  EXPECT_EQ(call("get_wallpaper"), "null");
  fs::path png = picked("Holiday.PNG", kPng);
  // The stored name has a fixed stem and the extension in lower case: Holiday.PNG becomes
  // wallpaper.png.
  EXPECT_EQ(set(png), quoted(config() / "wallpaper.png"));
  EXPECT_EQ(call("get_wallpaper"), quoted(config() / "wallpaper.png"));
  EXPECT_EQ(read_text(config() / "wallpaper.png"), kPng);
  EXPECT_TRUE(fs::exists(png));  // the picked file stays where it was

  // A PNG named .jpg passes both checks and keeps its own extension; the old file goes.
  EXPECT_EQ(set(picked("p.jpg", kPng)), quoted(config() / "wallpaper.jpg"));
  EXPECT_FALSE(fs::exists(config() / "wallpaper.png"));
  EXPECT_EQ(call("get_wallpaper"), quoted(config() / "wallpaper.jpg"));

  EXPECT_EQ(call("set_wallpaper", R"({"filePath":null})"), "null");
  EXPECT_EQ(call("get_wallpaper"), "null");
  // A missing filePath counts as null, and clearing when no wallpaper is set still succeeds.
  EXPECT_EQ(call("set_wallpaper", "{}"), "null");
}

TEST_F(Wallpaper, ARefusedPictureLeavesTheOldWallpaperInPlace) {
  ASSERT_EQ(set(picked("a.gif", "GIF89a....")), quoted(config() / "wallpaper.gif"));
  fs::create_directories(dir.path() / "picked/folder.png");
  // Nothing writes to this pipe, so a blocking open for reading would hang the test; the refusal
  // has to come from the file's type.
  ASSERT_EQ(::mkfifo((dir.path() / "picked/pipe.png").c_str(), 0600), 0);
  // The link has a good extension but leads to a device that never ends, so reading up to its end
  // would not finish.
  fs::create_symlink("/dev/zero", dir.path() / "picked/zero.png");
  // Zero bytes pad the 21 bytes of kPng to exactly kPictureLimit; one more byte makes big.png too
  // large.
  std::string at_limit = kPng + std::string(blob::kPictureLimit - kPng.size(), '\0');
  struct Case {
    fs::path file;
    std::string refusal;
  };
  // The first three hold PNG bytes and fail on their names alone, while notes.png has a good name
  // and fails on its bytes.
  for (const Case& c : {
           Case{picked("p.tiff", kPng), "that is not a kind of picture the window can draw"},
           Case{picked("noext", kPng), "that is not a kind of picture the window can draw"},
           Case{picked("dot.", kPng), "that is not a kind of picture the window can draw"},
           Case{picked("notes.png", "just some text"),
                "that is not a picture Quor can show — PNG, JPEG, GIF, WebP, BMP or AVIF"},
           Case{picked("big.png", at_limit + "x"), "that picture is 8.0 MB, and the limit is 8 MB"},
           Case{dir.path() / "picked/folder.png", "that is not a picture file"},
           Case{dir.path() / "picked/pipe.png", "that is not a picture file"},
           Case{dir.path() / "picked/zero.png", "that is not a picture file"},
           Case{dir.path() / "picked/missing.png", "reading the picture"},
       }) {
    EXPECT_EQ(set(c.file), "rejected: " + c.refusal) << c.file;
    EXPECT_EQ(call("get_wallpaper"), quoted(config() / "wallpaper.gif")) << c.file;
  }
  // The limit itself is still allowed, and this success replaces the GIF that survived the
  // refusals.
  EXPECT_EQ(set(picked("limit.png", at_limit)), quoted(config() / "wallpaper.png"));
  EXPECT_EQ(fs::file_size(config() / "wallpaper.png"), blob::kPictureLimit);
}

TEST_F(Wallpaper, EveryKindOfPictureIsRecognisedByItsFirstBytes) {
  struct Case {
    std::string bytes;
    std::string mime;
  };
  // Strings with zero bytes need their length given: the 16 bytes of the WebP case would otherwise
  // end after five. The split literals keep \x1c from taking the f of ftyp as a hex digit.
  for (const Case& c : {
           Case{kPng, "image/png"},
           Case{kJpeg, "image/jpeg"},
           Case{"GIF87a", "image/gif"},
           Case{"GIF89a", "image/gif"},
           Case{"BM", "image/bmp"},
           Case{std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
           Case{std::string("\0\0\0\x1c" "ftypavif", 12), "image/avif"},
           Case{std::string("\0\0\0\x1c" "ftypavis", 12), "image/avif"},
           Case{std::string("\0\0\0\x1c" "ftypheic", 12), ""},
           Case{std::string("RIFF\x10\0\0\0WAVE", 12), ""},
           Case{"GIF88a", ""},
           Case{"\x89PNG\r\n\x1a", ""},  // one byte short
           Case{"", ""},
       }) {
    EXPECT_EQ(blob::image_mime(quor::as_bytes(c.bytes)), c.mime) << c.bytes;
  }
}

TEST_F(Wallpaper, ExtensionsAndLookup) {
  EXPECT_EQ(*image_extension("Photo.JPG"), "jpg");
  EXPECT_EQ(*image_extension("/a.b/c.WebP"), "webp");
  // A leading dot starts a name, not an extension, and a dot in a parent folder does not count.
  for (const char* bad : {"photo.tiff", "photo", "photo.", ".png", "/x.png/photo", "a.p\xffg"})
    EXPECT_FALSE(image_extension(bad)) << bad;

  fs::create_directories(config());
  write_text(config() / "wallpaper-old.png", kPng);
  write_text(config() / "wallpapers.png", kPng);
  // The name must begin with "wallpaper." including the dot, so neither neighbour matches.
  EXPECT_EQ(current(config()), std::nullopt);
  write_text(config() / "wallpaper.", kPng);  // ten bytes, and the right start
  EXPECT_EQ(current(config()), config() / "wallpaper.");
  EXPECT_EQ(current(dir.path() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace quor::commands::wallpaper
