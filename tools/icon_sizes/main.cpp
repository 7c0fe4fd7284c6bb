// Writes one picture at the sizes of an icon theme.
//
//   zaltrin-icon-sizes --source PNG --name NAME --out DIR SIZE...
//
// For each SIZE: DIR/<SIZE>x<SIZE>/apps/NAME.png, the source scaled to SIZE × SIZE (the hicolor theme's
// layout). The source must be square and at least as large as the largest size: pictures are only made
// smaller. Exit code 1 with a line on standard error when anything fails.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "zaltrin-icon-sizes: %s\n", text.c_str());
  return 1;
}

bool write_size(GdkPixbuf* source, int size, const fs::path& file, std::string& error) {
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
  if (scaled == nullptr) {
    error = "cannot scale to " + std::to_string(size);
    return false;
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  GError* gerror = nullptr;
  const bool saved = gdk_pixbuf_save(scaled, file.c_str(), "png", &gerror, nullptr);
  if (!saved) error = file.string() + ": " + (gerror ? gerror->message : "not written");
  if (gerror) g_error_free(gerror);
  g_object_unref(scaled);
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  std::string source_file, name, out;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--source" || arg == "--name" || arg == "--out") && i + 1 < argc) {
      (arg == "--source" ? source_file : arg == "--name" ? name : out) = argv[++i];
    } else if (const int size = std::atoi(arg.c_str()); size > 0) {
      sizes.push_back(size);
    } else {
      return fail("unknown argument " + arg);
    }
  }
  if (source_file.empty() || name.empty() || out.empty() || sizes.empty())
    return fail("usage: zaltrin-icon-sizes --source PNG --name NAME --out DIR SIZE...");

  GError* gerror = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(source_file.c_str(), &gerror);
  if (source == nullptr) {
    const std::string reason = gerror ? gerror->message : "no picture";
    if (gerror) g_error_free(gerror);
    return fail(source_file + ": " + reason);
  }
  const int width = gdk_pixbuf_get_width(source);
  int status = 0;
  std::string error;
  for (int size : sizes) {
    if (width != gdk_pixbuf_get_height(source) || size > width) {
      status = fail(source_file + " is not a square picture of at least " + std::to_string(size) + " pixels");
      break;
    }
    const fs::path file =
        fs::path(out) / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / (name + ".png");
    if (!write_size(source, size, file, error)) {
      status = fail(error);
      break;
    }
  }
  g_object_unref(source);
  return status;
}
