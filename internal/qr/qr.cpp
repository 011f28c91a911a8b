/*
 * Encodes a text as a QR symbol in byte mode, at level M, in the smallest of versions 1 to 10 that
 * holds it. Encode picks the version, Codewords packs and pads the data, and Interleave adds the
 * error correction and mixes the blocks. Symbol then draws the fixed patterns, takes the codewords
 * and is masked. The patterns must be drawn first, because they mark the modules that Place and
 * ApplyMask have to leave alone.
 */
#include "internal/qr/qr.h"

#include <array>
#include <cstdint>
#include <cstdlib>

#include "internal/base/encoding.h"

namespace orvane::qr {

namespace {

// Data is split into blocks1 blocks of data1 codewords, then blocks2 blocks of data2; zeros mean
// there is no second group. Version 8 holds 2 * 38 + 2 * 39 = 154 data codewords. The align values
// are centre coordinates, used on both axes.
struct Layout {
  int ec;  // error-correction codewords per block
  int blocks1, data1, blocks2, data2;
  std::vector<int> align;
};

// Level M, versions 1 to 10.
const std::array<Layout, 10> kLayouts = {{
    {10, 1, 16, 0, 0, {}},
    {16, 1, 28, 0, 0, {6, 18}},
    {26, 1, 44, 0, 0, {6, 22}},
    {18, 2, 32, 0, 0, {6, 26}},
    {24, 2, 43, 0, 0, {6, 30}},
    {16, 4, 27, 0, 0, {6, 34}},
    {18, 4, 31, 0, 0, {6, 22, 38}},
    {22, 2, 38, 2, 39, {6, 24, 42}},
    {22, 3, 36, 2, 37, {6, 26, 46}},
    {26, 4, 43, 1, 44, {6, 28, 50}},
}};

int DataCodewords(const Layout& l) { return l.blocks1 * l.data1 + l.blocks2 * l.data2; }

// GF(256) over 0x11d with generator 2.
struct Field {
  // Holds the powers twice over, because Mul adds two logs of up to 254 each and the sum of up to
  // 508 is used without a modulo.
  std::array<uint8_t, 512> exp{};
  std::array<int, 256> log{};
  Field() {
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = static_cast<uint8_t>(x);
      log[x] = i;
      x <<= 1;
      if (x & 0x100) x ^= 0x11d;
    }
    for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
  }
  uint8_t Mul(uint8_t a, uint8_t b) const {
    // Zero has no logarithm, and its log entry of 0 would make it act as 1.
    if (a == 0 || b == 0) return 0;
    return exp[log[a] + log[b]];
  }
};

const Field& GF() {
  static const Field field;
  return field;
}

// Coefficients after the leading 1, highest degree first.
std::vector<uint8_t> Generator(int n) {
  std::vector<uint8_t> g(n, 0);
  g[n - 1] = 1;  // start from the polynomial 1, kept right-aligned
  uint8_t root = 1;
  // Multiplies in the roots 1, 2, 4 and so on. For n = 2 the array goes from {0, 1} to {1, 1} and
  // then {3, 2}, which stands for x^2 + 3x + 2.
  for (int i = 0; i < n; ++i) {
    // Multiply by (x - root).
    for (int j = 0; j < n; ++j) {
      g[j] = GF().Mul(g[j], root);
      if (j + 1 < n) g[j] ^= g[j + 1];
    }
    root = GF().Mul(root, 2);
  }
  return g;
}

// Long division of the data by the generator. The generator's leading 1 is left out since it
// cancels the top byte, which is the one shifted out. The remainder is the block's error
// correction.
std::vector<uint8_t> ReedSolomon(const std::vector<uint8_t>& data, const std::vector<uint8_t>& gen) {
  std::vector<uint8_t> rem(gen.size(), 0);
  for (uint8_t b : data) {
    uint8_t factor = b ^ rem[0];
    rem.erase(rem.begin());
    rem.push_back(0);
    for (size_t j = 0; j < rem.size(); ++j) rem[j] ^= GF().Mul(gen[j], factor);
  }
  return rem;
}

class Bits {
 public:
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
  }
  size_t Size() const { return bits_.size(); }
  // Packs the high bit first. Bits after the last whole byte are dropped, so the caller pads to a
  // byte boundary before calling.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out(bits_.size() / 8, 0);
    for (size_t i = 0; i < out.size() * 8; ++i) out[i / 8] |= static_cast<uint8_t>(bits_[i] << (7 - i % 8));
    return out;
  }

 private:
  std::vector<uint8_t> bits_;
};

// The text must fit the version, which Encode has checked: capacity - b.Size() below is unsigned
// and would wrap for a longer one.
std::vector<uint8_t> Codewords(std::string_view text, int version) {
  const Layout& l = kLayouts[version - 1];
  size_t capacity = static_cast<size_t>(DataCodewords(l)) * 8;
  Bits b;
  b.Put(0b0100, 4);
  // The width of the length field must agree with the one Encode counts when it picks the version.
  b.Put(static_cast<uint32_t>(text.size()), version <= 9 ? 8 : 16);
  for (unsigned char c : text) b.Put(c, 8);
  // The terminator is four zero bits, or fewer when less room is left. For "hi" in version 1, 4 +
  // 8 + 16 + 4 bits make 4 bytes, and 12 padding bytes fill the 16.
  b.Put(0, static_cast<int>(std::min<size_t>(4, capacity - b.Size())));
  b.Put(0, static_cast<int>((8 - b.Size() % 8) % 8));
  std::vector<uint8_t> out = b.Bytes();
  for (bool first = true; out.size() < capacity / 8; first = !first) out.push_back(first ? 0xEC : 0x11);
  return out;
}

std::vector<uint8_t> Interleave(const std::vector<uint8_t>& data, int version) {
  const Layout& l = kLayouts[version - 1];
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<std::vector<uint8_t>> ecs;
  const std::vector<uint8_t> gen = Generator(l.ec);
  size_t pos = 0;
  auto cut = [&](int count, int len) {
    for (int i = 0; i < count; ++i) {
      blocks.emplace_back(data.begin() + pos, data.begin() + pos + len);
      pos += len;
      ecs.push_back(ReedSolomon(blocks.back(), gen));
    }
  };
  cut(l.blocks1, l.data1);
  cut(l.blocks2, l.data2);
  std::vector<uint8_t> out;
  size_t longest = static_cast<size_t>(std::max(l.data1, l.data2));
  // Takes one codeword from each block in turn. In version 8, columns 0 to 37 draw on all four
  // blocks and column 38 just on the two longer ones.
  for (size_t col = 0; col < longest; ++col)
    for (const auto& b : blocks)
      if (col < b.size()) out.push_back(b[col]);
  for (int col = 0; col < l.ec; ++col)
    for (const auto& e : ecs) out.push_back(e[col]);
  return out;
}

// Both grids are indexed row first, while Set takes x before y. Set also marks the module in
// function, which keeps data and masks off it.
struct Symbol {
  int version, size;
  std::vector<std::vector<bool>> dark, function;

  explicit Symbol(int v)
      : version(v),
        size(4 * v + 17),
        dark(size, std::vector<bool>(size, false)),
        function(size, std::vector<bool>(size, false)) {}

  void Set(int x, int y, bool on) {
    dark[y][x] = on;
    function[y][x] = true;
  }

  void DrawFunctionPatterns() {
    // The timing lines run the full width and height here; the finder patterns drawn next
    // overwrite their ends.
    for (int i = 0; i < size; ++i) {
      Set(6, i, i % 2 == 0);
      Set(i, 6, i % 2 == 0);
    }
    const int centres[3][2] = {{3, 3}, {size - 4, 3}, {3, size - 4}};
    for (const auto& c : centres) {
      for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
          int x = c[0] + dx, y = c[1] + dy;
          if (x < 0 || y < 0 || x >= size || y >= size) continue;
          // Distance from the centre in square rings: 0 and 1 are the dark core, 2 is light, 3 is
          // dark and 4 is the light separator, clipped at the symbol's edge.
          int d = std::max(std::abs(dx), std::abs(dy));
          Set(x, y, d != 2 && d != 4);
        }
      }
    }
    const auto& align = kLayouts[version - 1].align;
    const size_t n = align.size();
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < n; ++j) {
        // These three corners belong to the finder patterns. Version 7 has three coordinates,
        // hence 9 - 3 = 6 alignment patterns.
        if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) Set(align[j] + dx, align[i] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
      }
    }
    // Mask 0 is a placeholder that reserves the format modules before data is placed. Encode draws
    // the real bits later.
    DrawFormat(0);
    DrawVersion();
  }

  void DrawFormat(int mask) {
    uint32_t data = static_cast<uint32_t>(mask);  // level M is 00
    uint32_t rem = data;
    // Appends a 10-bit check remainder to the five data bits. For mask 0 both are zero, so the XOR
    // with 0x5412 is what keeps the format from being all light.
    for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    uint32_t bits = ((data << 10) | rem) ^ 0x5412;
    auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
    for (int i = 0; i <= 5; ++i) Set(8, i, bit(i));
    Set(8, 7, bit(6));
    Set(8, 8, bit(7));
    Set(7, 8, bit(8));
    for (int i = 9; i < 15; ++i) Set(14 - i, 8, bit(i));
    for (int i = 0; i < 8; ++i) Set(size - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; ++i) Set(8, size - 15 + i, bit(i));
    Set(8, size - 8, true);
  }

  void DrawVersion() {
    if (version < 7) return;
    uint32_t rem = static_cast<uint32_t>(version);
    // A 12-bit remainder follows the 6-bit version, 18 bits in all, drawn as two mirrored copies.
    // Version 7 gives 0x07C94.
    for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
    uint32_t bits = (static_cast<uint32_t>(version) << 12) | rem;
    for (int i = 0; i < 18; ++i) {
      bool on = ((bits >> i) & 1) != 0;
      int a = size - 11 + i % 3, b = i / 3;
      Set(a, b, on);
      Set(b, a, on);
    }
  }

  void Place(const std::vector<uint8_t>& codewords) {
    size_t i = 0;
    const size_t total = codewords.size() * 8;
    for (int right = size - 1; right >= 1; right -= 2) {
      // Column 6 is the vertical timing line, so the pairs move one to the left from there: 8 and
      // 7, then 5 and 4.
      if (right == 6) right = 5;
      bool upward = ((right + 1) & 2) == 0;
      for (int vert = 0; vert < size; ++vert) {
        int y = upward ? size - 1 - vert : vert;
        for (int j = 0; j < 2; ++j) {
          int x = right - j;
          // Modules left over after the last bit stay light until masking. Version 2 has 359 free
          // modules for 352 bits, which leaves 7.
          if (function[y][x] || i >= total) continue;
          dark[y][x] = ((codewords[i / 8] >> (7 - i % 8)) & 1) != 0;
          ++i;
        }
      }
    }
  }

  // Inverts the same modules on every call with the same mask, so a second call undoes the first.
  void ApplyMask(int mask) {
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        if (function[y][x]) continue;
        bool invert = false;
        switch (mask) {
          case 0:
            invert = (x + y) % 2 == 0;
            break;
          case 1:
            invert = y % 2 == 0;
            break;
          case 2:
            invert = x % 3 == 0;
            break;
          case 3:
            invert = (x + y) % 3 == 0;
            break;
          case 4:
            invert = (x / 3 + y / 2) % 2 == 0;
            break;
          case 5:
            invert = (x * y % 2) + (x * y % 3) == 0;
            break;
          case 6:
            invert = ((x * y % 2) + (x * y % 3)) % 2 == 0;
            break;
          default:
            invert = ((x + y) % 2 + (x * y % 3)) % 2 == 0;
            break;
        }
        if (invert) dark[y][x] = !dark[y][x];
      }
    }
  }

  int Penalty() const {
    int score = 0;
    auto at = [&](bool rows, int line, int k) { return rows ? dark[line][k] : dark[k][line]; };
    static const bool kPattern1[11] = {1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0};
    static const bool kPattern2[11] = {0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1};
    for (int pass = 0; pass < 2; ++pass) {
      bool rows = pass == 0;
      for (int line = 0; line < size; ++line) {
        int run = 1;
        // Goes one step past the end so that the last run in the line is scored too. A run of 5
        // costs 3 and a run of 6 costs 4.
        for (int k = 1; k <= size; ++k) {
          if (k < size && at(rows, line, k) == at(rows, line, k - 1)) {
            ++run;
            continue;
          }
          if (run >= 5) score += run - 2;
          run = 1;
        }
        for (int k = 0; k + 11 <= size; ++k) {
          bool m1 = true, m2 = true;
          for (int q = 0; q < 11; ++q) {
            bool v = at(rows, line, k + q);
            m1 = m1 && v == kPattern1[q];
            m2 = m2 && v == kPattern2[q];
          }
          score += (m1 ? 40 : 0) + (m2 ? 40 : 0);
        }
      }
    }
    int darkCount = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        if (dark[y][x]) ++darkCount;
        // Overlapping squares each count, so a 3 by 3 area of one colour holds four and costs 12.
        if (x + 1 < size && y + 1 < size) {
          bool c = dark[y][x];
          if (dark[y][x + 1] == c && dark[y + 1][x] == c && dark[y + 1][x + 1] == c) score += 3;
        }
      }
    }
    // Whole percent, then whole steps of five away from 50: 43 percent dark is one step and costs
    // 10.
    int p = darkCount * 100 / (size * size);
    score += 10 * (std::abs(p - 50) / 5);
    return score;
  }
};

}  // namespace

base::Result<Code> Encode(std::string_view text) {
  int version = 0;
  for (int v = 1; v <= 10; ++v) {
    // Mode, length field and text in bits. Version 10 holds 216 * 8 = 1728 bits, and (1728 - 20) /
    // 8 gives the limit of 213 bytes.
    size_t need = 4 + (v <= 9 ? 8 : 16) + 8 * text.size();
    if (need <= static_cast<size_t>(DataCodewords(kLayouts[v - 1])) * 8) {
      version = v;
      break;
    }
  }
  if (version == 0) return base::Fail(base::Error::New("qr: more than 213 bytes"));

  Symbol s(version);
  s.DrawFunctionPatterns();
  s.Place(Interleave(Codewords(text, version), version));
  int best = 0, bestScore = -1;
  for (int mask = 0; mask < 8; ++mask) {
    s.ApplyMask(mask);
    // The format bits depend on the mask and count in the penalty, so they are redrawn before
    // scoring.
    s.DrawFormat(mask);
    int score = s.Penalty();
    // On equal scores the lower mask number stays.
    if (bestScore < 0 || score < bestScore) {
      best = mask;
      bestScore = score;
    }
    s.ApplyMask(mask);
  }
  // The loop leaves the data unmasked and the format of mask 7 in place, so both have to be set
  // for the winner.
  s.ApplyMask(best);
  s.DrawFormat(best);

  Code c;
  c.Version = version;
  c.Mask = best;
  c.Size = s.size;
  c.Modules = std::move(s.dark);
  return c;
}

// An error from PNG, such as a scale below 1, is passed on unchanged.
base::Result<std::string> Code::DataURL(int scale) const {
  auto png = PNG(scale);
  if (!png) return png;
  return "data:image/png;base64," + base::EncodeBase64(*png);
}

}  // namespace orvane::qr
