// A few QR codes (made by the page's QR library, error correction M) as
// rows of modules, '#' dark, and a painter that puts one into a grey canvas,
// for tests of reading codes from frames and screens.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quor::testing::media {

// One version 1 symbol, 21 by 21 modules, with its text. Its members only view characters stored
// elsewhere, here string literals.
struct QrCode {
  std::string_view text;
  // Indexed as rows[y][x] from the top left corner. The array fixes the number of rows but not
  // their length: a row must have 21 characters, since paint() reads columns 0 to 20 of each.
  std::array<std::string_view, 21> rows;
};

// Lower case letters need byte mode, where version 1 at level M holds at most 14 bytes; this text
// takes 13, so a longer one soon needs more than 21 rows.
inline constexpr QrCode kFirst{"quor:id/first",
                          {
                              "#######.#...#.#######",
                              "#.....#..#.#..#.....#",
                              "#.###.#.##.#..#.###.#",
                              "#.###.#.##.##.#.###.#",
                              "#.###.#.##..#.#.###.#",
                              "#.....#.####..#.....#",
                              "#######.#.#.#.#######",
                              ".........##.#........",
                              "..######.#.#.#.####.#",
                              "#.##.#..#..##.#..#.#.",
                              ".#....###..#.#...#.##",
                              "..##.#..#...####.##..",
                              "#...#.#..####.#.#.#.#",
                              ".........###.#.#..###",
                              "#######.###.#.#.##..#",
                              "#.....#.####.#..##.##",
                              "#.###.#.##...#..##.##",
                              "#.###.#.####.####...#",
                              "#.###.#.####...#.#.#.",
                              "#.....#..###.####...#",
                              "#######..#...#..#....",
                          }};
// The two spaces on either side belong to the encoded text, 10 characters in all. A reader that
// trims returns 6 and no longer matches `text`, so the two behaviours can be told apart.
inline constexpr QrCode kSpaced{"  spaced  ",
                          {
                              "#######.##....#######",
                              "#.....#....#..#.....#",
                              "#.###.#.#..#..#.###.#",
                              "#.###.#..#.##.#.###.#",
                              "#.###.#..####.#.###.#",
                              "#.....#..#.##.#.....#",
                              "#######.#.#.#.#######",
                              "........#####........",
                              "#.#..##..#.#.##...#.#",
                              "..###..##.#.#.#.###..",
                              "#..##.#.##.#...###.#.",
                              "##.....##....####....",
                              "#.###.#.#..#..#.#..#.",
                              ".........##.#.#.#.#.#",
                              "#######...#...#...#.#",
                              "#.....#.#..#...##..##",
                              "#.###.#..##.#######.#",
                              "#.###.#...##...#..###",
                              "#.###.#.#.#.......#..",
                              "#.....#...#.#.#.#.#..",
                              "#######.###.####..#.#",
                          }};
// Differs from kFirst in text and modules, so a test can tell which of the two was read.
inline constexpr QrCode kSecond{"second code",
                          {
                              "#######.##..#.#######",
                              "#.....#...#...#.....#",
                              "#.###.#.#####.#.###.#",
                              "#.###.#.#.#.#.#.###.#",
                              "#.###.#..####.#.###.#",
                              "#.....#.#..#..#.....#",
                              "#######.#.#.#.#######",
                              "........##.#.........",
                              "##.#..##.#.#.###.##.#",
                              "####.#...#..##.###.##",
                              ".###.####.#..#..#...#",
                              "##..##.#####.##.....#",
                              "..##.#####..#.#.#.#..",
                              "..........#..#.#...##",
                              "#######.#...#.#....##",
                              "#.....#..##.#..##...#",
                              "#.###.#..#.#.##....#.",
                              "#.###.#.##.#.######..",
                              "#.###.#..#....####..#",
                              "#.....#.#.#..#.#.#...",
                              "#######.####...#...#.",
                          }};
// Three spaces: the text has size 3 as read but is empty once trimmed, which is a different case
// from finding no code at all.
inline constexpr QrCode kBlank{"   ",
                          {
                              "#######.#...#.#######",
                              "#.....#....#..#.....#",
                              "#.###.#.#.##..#.###.#",
                              "#.###.#...###.#.###.#",
                              "#.###.#.##..#.#.###.#",
                              "#.....#..#.#..#.....#",
                              "#######.#.#.#.#######",
                              "............#........",
                              ".#..#.#..#####..#.#.#",
                              "...##..#...#.##.....#",
                              "#.#...#####..#..##.#.",
                              "#.#....##....####....",
                              ".#.#####..#.#..#..#.#",
                              ".............####....",
                              "#######..#.##.#.##.##",
                              "#.....#......####....",
                              "#.###.#.#.#.#..#..#.#",
                              "#.###.#..###.#.#.....",
                              "#.###.#..##.#.#.##.##",
                              "#.....#.##..###..#.#.",
                              "#######....###..#.###",
                          }};

// The white margin a reader needs around a code, in modules.
inline constexpr std::uint32_t kQuietZone = 4;

// The side of the painted code with its quiet zone, in pixels.
inline constexpr std::uint32_t painted_size(std::uint32_t scale) { return (21 + 2 * kQuietZone) * scale; }

// Paints `code` with its quiet zone at (x, y) of a canvas `width` pixels wide,
// `scale` pixels per module; the caller makes the canvas large enough.
inline void paint(std::vector<std::uint8_t>& canvas, std::uint32_t width, const QrCode& code, std::uint32_t x,
                  std::uint32_t y, std::uint32_t scale) {
  // At scale 4 this is (21 + 8) * 4 = 116 pixels. The square must fit: x + side at most `width`,
  // or the excess runs on into the next canvas row, and (y + side) * width at most the canvas
  // size. Scale 0 gives side 0, so the loops don't run and nothing is divided by zero.
  const std::uint32_t side = painted_size(scale);
  for (std::uint32_t py = 0; py < side; ++py) {
    for (std::uint32_t px = 0; px < side; ++px) {
      // Signed, because the margin left of and above the code gives negative modules. At scale 4,
      // px 0 to 15 gives -4 to -1, px 16 gives 0, px 99 gives 20, and px 100 starts the right
      // margin at 21.
      const std::int64_t mx = static_cast<std::int64_t>(px / scale) - kQuietZone;
      const std::int64_t my = static_cast<std::int64_t>(py / scale) - kQuietZone;
      // The range checks come first so that the margin, which has no entry in `rows`, is never
      // looked up and counts as light.
      const bool dark = mx >= 0 && my >= 0 && mx < 21 && my < 21 && code.rows[my][mx] == '#';
      // Light pixels are written too, so the code and its margin cover whatever the canvas held
      // there. The index is row-major: with width 200, x 10 and y 5, px 16 and py 16 give 21 * 200
      // + 26 = 4226.
      canvas[std::size_t{y + py} * width + x + px] = dark ? 0 : 255;
    }
  }
}

}  // namespace quor::testing::media
