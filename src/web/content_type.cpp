#include "web/content_type.h"

#include <string>
#include <unordered_map>

namespace {

using Table = std::unordered_map<std::string, StringView, NameHash, std::equal_to<>>;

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

Extensions extensions_of(StringView path) {
  Extensions out;
  const auto last = path.rfind('.');
  if (last == StringView::npos) return out;
  out.last = path.substr(last);
  if (last == 0) return out;
  const auto inner = path.rfind('.', last - 1);
  if (inner != StringView::npos) out.inner = path.substr(inner, last - inner);
  return out;
}

}  // namespace

StringView content_type_for(StringView path) {
  const Extensions ext = extensions_of(path);
  if (ext.last.empty()) return "application/octet-stream";
  if (ext.last == ".gz" && ext.inner == ".tar") return "application/gzip-compressed-tar";
  const auto found = table().find(ext.inner.empty() ? ext.last : ext.inner);
  return found == table().end() ? StringView("application/octet-stream") : found->second;
}

StringView content_encoding_for(StringView path) {
  const Extensions ext = extensions_of(path);
  if (!ext.inner.empty() && ext.last == ".gz" && ext.inner != ".tar" && ext.inner != ".bin") return "gzip";
  return "identity";
}

std::size_t content_type_count() { return table().size(); }
