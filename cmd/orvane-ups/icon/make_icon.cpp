// Build-time tool: makes the program's Windows icon file from two PNG
// drawings of the round emblem, and a C++ source that carries the same bytes,
// with the tray icon's other looks beside it.
//
//   orvane_make_icon <small.png> <large.png> <out.ico> <out.cpp> [<name>=<small.png>]...
//
// Both show the emblem alone on a transparent ground, so that every size
// shows the same picture. The small PNG gives the 16, 32 and 48 pixel images,
// 32 bits per pixel as Windows' bitmaps; the large one gives the 256 pixel
// image, kept as PNG. Each named PNG gives an icon file of the three small
// images alone, carried in the source as kName and kNameSize. Downscaling averages each target
// pixel's exact footprint (alpha-weighted, so transparent edges do not darken
// the colours). The output depends on the input bytes alone: the same PNGs
// give the same file on every build.
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Image {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;  // top-down rows
};

bool Read(const char* path, Image& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path)) {
    std::cerr << "make_icon: " << path << ": " << img.message << "\n";
    return false;
  }
  img.format = PNG_FORMAT_RGBA;
  out.w = img.width;
  out.h = img.height;
  out.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
    std::cerr << "make_icon: " << path << ": " << img.message << "\n";
    png_image_free(&img);
    return false;
  }
  return true;
}

// The part of source cell i (of n source cells over m target cells) that
// falls in target cell t, as a fraction of the target cell's width.
std::vector<std::vector<std::pair<uint32_t, double>>> Weights(uint32_t n, uint32_t m) {
  std::vector<std::vector<std::pair<uint32_t, double>>> out(m);
  const double scale = static_cast<double>(n) / m;
  for (uint32_t t = 0; t < m; ++t) {
    const double lo = t * scale, hi = (t + 1) * scale;
    for (auto i = static_cast<uint32_t>(std::floor(lo)); i < n && i < hi; ++i) {
      const double part = std::min<double>(i + 1, hi) - std::max<double>(i, lo);
      if (part > 0) out[t].emplace_back(i, part / scale);
    }
  }
  return out;
}

Image Scale(const Image& src, uint32_t side) {
  Image dst{side, side, std::vector<uint8_t>(size_t{side} * side * 4)};
  const auto wx = Weights(src.w, side), wy = Weights(src.h, side);
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (auto [sy, fy] : wy[y]) {
        for (auto [sx, fx] : wx[x]) {
          const uint8_t* p = &src.rgba[(size_t{sy} * src.w + sx) * 4];
          const double f = fx * fy, a = p[3] * f;
          acc[0] += p[0] * a;
          acc[1] += p[1] * a;
          acc[2] += p[2] * a;
          acc[3] += a;
        }
      }
      uint8_t* q = &dst.rgba[(size_t{y} * side + x) * 4];
      for (int c = 0; c < 3; ++c) q[c] = acc[3] > 0 ? static_cast<uint8_t>(std::lround(acc[c] / acc[3])) : 0;
      q[3] = static_cast<uint8_t>(std::lround(std::min(acc[3], 255.0)));
    }
  }
  return dst;
}

void Put(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// An icon image as Windows' bitmap: the header (height doubled for the
// mask), bottom-up BGRA rows, then the 1-bit mask (set where transparent),
// rows padded to 32 bits.
std::string Bitmap(const Image& img) {
  const uint32_t maskRow = (img.w + 31) / 32 * 4;
  std::string s;
  Put(s, 40, 4);
  Put(s, img.w, 4);
  Put(s, img.h * 2, 4);
  Put(s, 1, 2);
  Put(s, 32, 2);
  Put(s, 0, 4);
  Put(s, img.w * img.h * 4 + maskRow * img.h, 4);
  Put(s, 0, 4);
  Put(s, 0, 4);
  Put(s, 0, 4);
  Put(s, 0, 4);
  for (uint32_t y = img.h; y-- > 0;) {
    for (uint32_t x = 0; x < img.w; ++x) {
      const uint8_t* p = &img.rgba[(size_t{y} * img.w + x) * 4];
      s += static_cast<char>(p[2]);
      s += static_cast<char>(p[1]);
      s += static_cast<char>(p[0]);
      s += static_cast<char>(p[3]);
    }
  }
  for (uint32_t y = img.h; y-- > 0;) {
    std::string row(maskRow, '\0');
    for (uint32_t x = 0; x < img.w; ++x) {
      if (img.rgba[(size_t{y} * img.w + x) * 4 + 3] == 0) row[x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
    s += row;
  }
  return s;
}

bool Png(const Image& img, std::string& out) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = img.w;
  p.height = img.h;
  p.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(p, size, 0, img.rgba.data(), 0, nullptr)) return false;
  out.resize(size);
  if (!png_image_write_to_memory(&p, out.data(), &size, 0, img.rgba.data(), 0, nullptr)) return false;
  out.resize(size);
  return true;
}

void Bytes(std::string& s, const std::string& name, const std::string& bytes) {
  s += "extern const unsigned char " + name + "[];\nextern const size_t " + name + "Size;\nconst unsigned char " +
       name + "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) s += "\n";
    s += std::to_string(static_cast<unsigned char>(bytes[i])) + ",";
  }
  s += "\n};\nconst size_t " + name + "Size = " + std::to_string(bytes.size()) + ";\n";
}

std::string Source(const std::string& ico, const std::vector<std::pair<std::string, std::string>>& looks) {
  std::string s =
      "// Generated at build time from the emblem's drawings: the program's icon file.\n"
      "#include <cstddef>\n\nnamespace orvane::cmd::icon {\nextern const unsigned char kFile[];\n"
      "extern const size_t kSize;\nconst unsigned char kFile[] = {";
  for (size_t i = 0; i < ico.size(); ++i) {
    if (i % 24 == 0) s += "\n";
    s += std::to_string(static_cast<unsigned char>(ico[i])) + ",";
  }
  s += "\n};\nconst size_t kSize = " + std::to_string(ico.size()) + ";\n";
  for (const auto& [name, bytes] : looks) Bytes(s, "k" + name, bytes);
  s += "}  // namespace orvane::cmd::icon\n";
  return s;
}

// An icon file of the images, each of its side (256 is written as 0).
std::string IconFile(const std::vector<std::string>& images, const std::vector<uint32_t>& sides) {
  std::string ico;
  Put(ico, 0, 2);
  Put(ico, 1, 2);
  Put(ico, static_cast<uint32_t>(images.size()), 2);
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    ico += static_cast<char>(sides[i] & 0xff);
    ico += static_cast<char>(sides[i] & 0xff);
    ico += '\0';
    ico += '\0';
    Put(ico, 1, 2);
    Put(ico, 32, 2);
    Put(ico, static_cast<uint32_t>(images[i].size()), 4);
    Put(ico, offset, 4);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const auto& image : images) ico += image;
  return ico;
}

std::vector<std::string> SmallImages(const Image& img) {
  std::vector<std::string> out;
  for (uint32_t side : {16u, 32u, 48u}) out.push_back(Bitmap(Scale(img, side)));
  return out;
}

bool Write(const char* path, const std::string& bytes) {
  const std::string tmp = std::string(path) + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f.flush()) {
      std::cerr << "make_icon: cannot write " << tmp << "\n";
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path) != 0) {
    std::cerr << "make_icon: cannot replace " << path << "\n";
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: orvane_make_icon <small.png> <large.png> <out.ico> <out.cpp> [<name>=<small.png>]...\n";
    return 2;
  }
  Image small, large;
  if (!Read(argv[1], small) || !Read(argv[2], large)) return 1;
  std::vector<std::string> images = SmallImages(small);
  std::string png;
  if (!Png(large.w == 256 && large.h == 256 ? large : Scale(large, 256), png)) {
    std::cerr << "make_icon: the 256 pixel image could not be encoded\n";
    return 1;
  }
  images.push_back(png);
  const std::string ico = IconFile(images, {16, 32, 48, 256});

  std::vector<std::pair<std::string, std::string>> looks;
  for (int i = 5; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq == 0 || eq == std::string::npos) {
      std::cerr << "make_icon: " << arg << ": not <name>=<small.png>\n";
      return 2;
    }
    Image look;
    if (!Read(arg.c_str() + eq + 1, look)) return 1;
    looks.emplace_back(arg.substr(0, eq), IconFile(SmallImages(look), {16, 32, 48}));
  }
  return Write(argv[3], ico) && Write(argv[4], Source(ico, looks)) ? 0 : 1;
}
