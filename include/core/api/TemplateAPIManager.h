#pragma once
// Template APIs: JSON documents filled with live IO values. Each API has one
// configuration file "<directory>/<name>.json" holding a "structure" (the
// shape of the document) and "variables" (placeholder names bound to IO
// paths). Rendering walks the structure and replaces each string holding a
// placeholder "{name}" by the JSON text of the bound IO's value; a secret
// value renders as the empty text, as it does everywhere.
//
// API names come from file paths of clients: a name that would leave the
// configuration directory is refused.
//
// Threads: generate and apply are called from the dispatch threads of two
// mounts; the configuration cache is guarded.

#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>

#include "core/Node.h"
#include "core/StringIO.h"

class IOBase;
struct TemplateConfig;

class TemplateAPIManager : public Node {
 public:
  explicit TemplateAPIManager(const VTree& tree);
  ~TemplateAPIManager() override;

  std::string configFilePath(StringView name) const;
  std::shared_ptr<const TemplateConfig> getConfig(StringView name);
  std::shared_ptr<const TemplateConfig> loadConfig(StringView name);
  void generate(StringView name, std::string& out);
  void apply(StringView name, StringView text);
  void renderStructure(const TemplateConfig& config, const nlohmann::json& input, nlohmann::json& output);
  std::string substitute(const TemplateConfig& config, const std::string& text);

  StringIO template_config_directory_path;

 private:
  // The host path of the API's configuration file, or "" (logged) when the
  // name leaves the directory.
  std::string confinedConfigFile(StringView name) const;

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const TemplateConfig>> cache_;
};
