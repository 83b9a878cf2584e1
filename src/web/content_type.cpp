/*
 * Derives HTTP content types and encodings from file names, and decides whether gzip suits a
 * client and a type. Both name lookups split the path with extensions_of, so that "app.js.gz" is
 * described as JavaScript with gzip encoding rather than as an archive. accepts_gzip reads an
 * Accept-Encoding header element by element through weight_of. The functions share no changing
 * state; the extension table is built once and then just read.
 */
#include "web/content_type.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <unordered_map>

namespace {

using Table = std::unordered_map<std::string, StringView, NameHash, std::equal_to<>>;

// Built on the first call, which C++ makes thread-safe for a local static. Keys carry their dot
// and are lower case, and nothing here folds case, so ".PNG" is not found.
const Table& table() {
  static const Table types = {
      {".htm", "text/html"},
      {".html", "text/html"},
      {".php", "text/html"},
      {".css", "text/css"},
      {".txt", "text/plain"},
      {".js", "text/javascript"},
      {".py", "text/x-python"},
      {".rb", "text/x-ruby"},
      {".r", "text/x-r-source"},
      {".java", "text/x-java-source"},
      {".cs", "text/x-csharp"},
      {".c", "text/x-c"},
      {".cpp", "text/x-c++src"},
      {".h", "text/x-c-header"},
      {".hpp", "text/x-c++hdr"},
      {".sh", "application/x-shellscript"},
      {".pl", "text/x-perl"},
      {".php3", "application/x-httpd-php"},
      {".php4", "application/x-httpd-php"},
      {".php5", "application/x-httpd-php"},
      {".php7", "application/x-httpd-php"},
      {".go", "text/x-go"},
      {".rs", "text/x-rust"},
      {".scala", "text/x-scala"},
      {".sql", "application/sql"},
      {".lua", "text/x-lua"},
      {".groovy", "text/x-groovy"},
      {".kt", "text/x-kotlin"},
      {".swift", "text/x-swift"},
      {".ts", "application/typescript"},
      {".tsx", "application/typescript+xml"},
      {".coffee", "text/coffeescript"},
      {".ps1", "application/x-powershell"},
      {".m", "text/x-objective-c"},
      {".f", "text/x-fortran"},
      {".for", "text/x-fortran"},
      {".f90", "text/x-fortran"},
      {".f95", "text/x-fortran"},
      {".erl", "text/x-erlang"},
      {".hrl", "text/x-erlang"},
      {".v", "text/x-verilog"},
      {".vhd", "text/x-vhdl"},
      {".vhdl", "text/x-vhdl"},
      {".asm", "text/x-assembly"},
      {".s", "text/x-assembly"},
      {".bat", "application/x-bat"},
      {".cmd", "application/x-cmd"},
      {".csv", "text/csv"},
      {".json", "application/json"},
      {".xml", "application/xml"},
      {".pdf", "application/pdf"},
      {".swf", "application/x-shockwave-flash"},
      {".flv", "video/x-flv"},
      {".png", "image/png"},
      {".jpe", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".gif", "image/gif"},
      {".bmp", "image/bmp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".tiff", "image/tiff"},
      {".tif", "image/tiff"},
      {".svg", "image/svg+xml"},
      {".svgz", "image/svg+xml"},
      {".bin", "application/octet-stream"},
      {".3ds", "application/octet-stream"},
      {".fbx", "application/octet-stream"},
      {".ply", "application/octet-stream"},
      {".tar", "application/x-tar"},
      {".zip", "application/zip"},
      {".rar", "application/vnd.rar"},
      {".7z", "application/x-7z-compressed"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".opus", "audio/opus"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".ogv", "video/ogg"},
      {".mov", "video/quicktime"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},
      {".flac", "audio/flac"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".md", "text/markdown"},
      {".yaml", "application/x-yaml"},
      {".yml", "application/x-yaml"},
      {".ics", "text/calendar"},
      {".vcs", "text/x-vcalendar"},
      {".dcm", "application/dicom"},
      {".dicom", "application/dicom"},
      {".dicm", "application/dicom"},
      {".dic", "application/dicom"},
      {".3mf", "model/3mf"},
      {".dae", "model/vnd.collada+xml"},
      {".dwf", "model/vnd.dwf"},
      {".gltf", "model/gltf+json"},
      {".glb", "model/gltf-binary"},
      {".iges", "model/iges"},
      {".igs", "model/iges"},
      {".obj", "model/obj"},
      {".stl", "application/sla"},
      {".step", "application/step"},
      {".stp", "application/step"},
      {".wrl", "model/vrml"},
      {".x3d", "model/x3d+xml"},
      {".x3dz", "model/x3d+xml"},
      {".x3db", "model/x3d+binary"},
      {".x3dbz", "model/x3d+binary"},
      {".x3dv", "model/x3d+vrml"},
      {".x3dvz", "model/x3d+vrml"},  };
  return types;
}

// The last extension runs from the last "." to the end; the inner one from
// the "." before it up to the last. Neither stops at a "/".
struct Extensions {
  StringView last;
  StringView inner;
};

// For "app.js.gz" the last dot is at 6 and the one before at 3, so last is ".gz" and inner is
// substr(3, 3), ".js". With one dot inner stays empty; with none both do.
Extensions extensions_of(StringView path) {
  Extensions out;
  const auto last = path.rfind('.');
  if (last == StringView::npos) return out;
  out.last = path.substr(last);
  // A leading dot has nothing before it, and last - 1 would wrap round to the largest index.
  if (last == 0) return out;
  const auto inner = path.rfind('.', last - 1);
  if (inner != StringView::npos) out.inner = path.substr(inner, last - inner);
  return out;
}

}  // namespace

StringView content_type_for(StringView path) {
  const Extensions ext = extensions_of(path);
  if (ext.last.empty()) return "application/octet-stream";
  // Tested before the table, where the inner ".tar" would give the type of a plain tar file.
  if (ext.last == ".gz" && ext.inner == ".tar") return "application/gzip-compressed-tar";
  // The inner extension takes precedence: "app.js.gz" is looked up as ".js". "data.gz" has no
  // inner one, and as ".gz" is not in the table it falls back to octet-stream.
  const auto found = table().find(ext.inner.empty() ? ext.last : ext.inner);
  return found == table().end() ? StringView("application/octet-stream") : found->second;
}

// Goes together with content_type_for: when the type describes the unpacked content, the encoding
// must say gzip. "app.js.gz" gives gzip. "a.tar.gz" gives identity because its type already names
// the compression, and "data.gz" does because it has no inner extension.
StringView content_encoding_for(StringView path) {
  const Extensions ext = extensions_of(path);
  if (!ext.inner.empty() && ext.last == ".gz" && ext.inner != ".tar" && ext.inner != ".bin") return "gzip";
  return "identity";
}

std::size_t content_type_count() { return table().size(); }

namespace {

// Strips spaces and tabs at both ends by narrowing the view; no characters are copied or changed.
StringView trimmed(StringView text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text = text.substr(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The cast to unsigned char is required: tolower is undefined for negative values other than EOF,
// which bytes above 127 can be where char is signed.
bool same_letters(StringView a, StringView b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The weight of one element ("gzip;q=0.5"): 1 without "q", 0 for a "q"
// that is zero or does not parse.
double weight_of(StringView parameters) {
  while (!parameters.empty()) {
    const auto semicolon = parameters.find(';');
    const StringView parameter = trimmed(parameters.substr(0, semicolon));
    parameters = semicolon == StringView::npos ? StringView() : parameters.substr(semicolon + 1);
    const auto equals = parameter.find('=');
    // Parameters other than "q" are skipped, so "level=1;q=0.5" still gives 0.5. The first "q"
    // found decides.
    if (equals == StringView::npos || !same_letters(trimmed(parameter.substr(0, equals)), "q")) continue;
    // Copied into a string because strtod needs a terminating zero, which a view into the header
    // does not supply.
    const std::string value(trimmed(parameter.substr(equals + 1)).str());
    char* end = nullptr;
    const double q = std::strtod(value.c_str(), &end);
    // The whole value must be a number: for "0.5x" strtod stops at the "x" and the weight is 0.
    return end && *end == '\0' && !value.empty() ? q : 0;
  }
  return 1;
}

}  // namespace

bool accepts_gzip(StringView accept_encoding) {
  // -1 marks a coding the header does not mention, which differs from a weight of 0, an explicit
  // refusal. With "gzip;q=0, *" gzip becomes 0 and any becomes 1, and the answer is false.
  // "*;q=0.5" gives true, while an empty header or "br" gives false. If a coding is repeated, its
  // last element counts.
  double gzip = -1;
  double any = -1;
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    const StringView element = accept_encoding.substr(0, comma);
    accept_encoding = comma == StringView::npos ? StringView() : accept_encoding.substr(comma + 1);
    const auto semicolon = element.find(';');
    const StringView coding = trimmed(element.substr(0, semicolon));
    const StringView parameters = semicolon == StringView::npos ? StringView() : element.substr(semicolon + 1);
    if (same_letters(coding, "gzip")) gzip = weight_of(parameters);
    if (coding == "*") any = weight_of(parameters);
  }
  // A coding named outright decides; else "*" stands for it.
  return gzip >= 0 ? gzip > 0 : any > 0;
}

// Text types match by prefix, so "text/html; charset=utf-8" passes. The other three must match
// exactly, without parameters.
bool is_compressible(StringView content_type) {
  return content_type.substr(0, 5) == "text/" || content_type == "application/json" ||
         content_type == "application/xml" || content_type == "image/svg+xml";
}
