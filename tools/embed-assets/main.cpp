// embed-assets: turns a folder of front-end files into a compiled-in asset table.
//
//   embed-assets <folder> <output.cpp> <output.hpp> <qualified function name>
//
// Every file becomes one entry under "/" + its path in the folder, brotli-compressed at the
// highest quality (also where that makes it larger, so every value decodes the same way), with
// its MIME type; every script also gets its SHA-256 source for the content-security policy.
// Files are embedded exactly as they are in the folder. Beside them the table gets its build
// record, "/protection-manifest.json", listing every file with the digests and sizes of its
// source and output. Names starting with "." (editor and version-control files) are not
// front-end files and are left out.
#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "build_record.hpp"
#include "content_type.hpp"
#include "framework/assets.hpp"
#include "framework/script_hash.hpp"
#include "table_writer.hpp"

namespace fs = std::filesystem;

namespace embed_assets {
namespace {

struct Failure {
  std::string message;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw Failure{"cannot open " + path.string()};
  }
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    throw Failure{"cannot read " + path.string()};
  }
  return bytes;
}

std::string compress(const std::string& plain, const std::string& key) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t out_size = out.size();
  const bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                        reinterpret_cast<const std::uint8_t*>(plain.data()), &out_size,
                                        reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_TRUE;
  if (!ok) {
    throw Failure{"cannot compress " + key};
  }
  out.resize(out_size);
  return out;
}

EmbeddedFile embed(const PreparedFile& file) {
  const std::optional<std::string_view> mime = content_type_for(file.key);
  if (!mime) {
    throw Failure{"no content type for " + file.key + "; add its extension to content_type.cpp"};
  }
  if (file.output.size() > ordalo::framework::kMaxAssetBytes) {
    throw Failure{file.key + " is larger than the asset limit of " +
                  std::to_string(ordalo::framework::kMaxAssetBytes) + " bytes"};
  }

  EmbeddedFile embedded{file.key, *mime, compress(file.output, file.key), std::nullopt};
  if (is_script(file.key)) {
    embedded.script_hash = ordalo::framework::script_hash_source(file.output);
  }
  return embedded;
}

// Every file of the folder, copied unchanged, sorted by key.
std::vector<PreparedFile> read_folder(const fs::path& folder) {
  if (!fs::is_directory(folder)) {
    throw Failure{folder.string() + " is not a folder"};
  }
  std::vector<PreparedFile> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with('.')) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      std::string bytes = read_file(it->path());
      PreparedFile file{"/" + it->path().lexically_relative(folder).generic_string(), bytes, std::move(bytes)};
      if (file.key == kBuildRecordKey) {
        throw Failure{file.key + " is written by the embedder; remove it from " + folder.string()};
      }
      files.push_back(std::move(file));
    }
  }
  std::sort(files.begin(), files.end(), [](const PreparedFile& a, const PreparedFile& b) { return a.key < b.key; });
  return files;
}

// The folder's files and the build record that describes them, each ready for the table.
std::vector<EmbeddedFile> embed_folder(const fs::path& folder) {
  std::vector<PreparedFile> prepared = read_folder(folder);
  std::string record = build_record(prepared);
  prepared.push_back(PreparedFile{std::string(kBuildRecordKey), record, record});

  std::vector<EmbeddedFile> files;
  for (const PreparedFile& file : prepared) {
    files.push_back(embed(file));
  }
  std::sort(files.begin(), files.end(),
            [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.key < b.key; });
  return files;
}

// Writes through a temporary file and a rename, so an interrupted build never leaves a cut-off
// file that looks up to date.
void write_file(const fs::path& path, const std::string& content) {
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
      throw Failure{"cannot write " + temporary.string()};
    }
  }
  fs::rename(temporary, path);
}

// The header rarely changes; leaving it untouched keeps its includers from recompiling.
void write_file_if_changed(const fs::path& path, const std::string& content) {
  if (fs::exists(path) && read_file(path) == content) {
    return;
  }
  write_file(path, content);
}

int run(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: embed-assets <folder> <output.cpp> <output.hpp> <qualified function name>\n";
    return 2;
  }
  const fs::path folder = argv[1];
  const fs::path source = argv[2];
  const fs::path header = argv[3];
  const std::optional<FunctionName> function = parse_function_name(argv[4]);
  if (!function) {
    throw Failure{std::string("not a qualified C++ function name: ") + argv[4]};
  }

  const std::vector<EmbeddedFile> files = embed_folder(folder);
  write_file_if_changed(header, table_header(*function));
  write_file(source, table_source(files, *function, header.filename().string()));
  return 0;
}

}  // namespace
}  // namespace embed_assets

int main(int argc, char** argv) {
  try {
    return embed_assets::run(argc, argv);
  } catch (const embed_assets::Failure& failure) {
    std::cerr << "embed-assets: " << failure.message << "\n";
  } catch (const std::exception& error) {
    std::cerr << "embed-assets: " << error.what() << "\n";
  }
  return 1;
}
