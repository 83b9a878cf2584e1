/*
 * Answers template requests with a JSON structure filled with current IO values. A config file
 * maps variable names to IO paths and holds the structure, whose strings contain placeholders.
 * generate() takes the config from the cache or loads it, then renders it; apply() checks a new
 * config, writes the file and loads it to replace the cached one. The mutex guards the cache, and
 * stored configs are const, so a request can finish with its shared pointer while a newer config
 * is put in place.
 */
#include "core/api/TemplateAPIManager.h"

#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "core/IOBase.h"
#include "core/FieldBase.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"

namespace {

constexpr const char* kTemplateDirectory = "/root/config/template/";

}  // namespace

// The IO pointers are not owned, so the IOs have to outlive the cached config.
struct TemplateConfig {
  nlohmann::json document;
  std::map<std::string, IOBase*> variables;
};

TemplateAPIManager::TemplateAPIManager(const VTree& tree)
    : Node(tree),
      template_config_directory_path(
          VTree(this)
              .set("name", "template_config_directory_path")
              .set("label", "Template Config Directory Path")
              .set("value", kTemplateDirectory)
              .set("readonly", "true")
              .set("detail",
                   "with config file: /root/config/template/[api-name].json,read api path should be: "
                   "/api/[api-name]write config path should be: /api/[api-name]")) {
  get(EVENT_NODE_INITIALIZED).connect([] { filesystem::create_dir(device::path(kTemplateDirectory)); });
}

TemplateAPIManager::~TemplateAPIManager() = default;

// The name is appended as it stands, so the path has to go through device::confined() before a
// file is opened.
std::string TemplateAPIManager::configFilePath(StringView name) const {
  std::string path = template_config_directory_path.value.get();
  path.append(name.data(), name.size()).append(".json");
  return path;
}

std::string TemplateAPIManager::confinedConfigFile(StringView name) const {
  return device::confined(configFilePath(name), template_config_directory_path.value.get());
}

std::shared_ptr<const TemplateConfig> TemplateAPIManager::getConfig(StringView name) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = cache_.find(name.str()); found != cache_.end()) return found->second;
  }
  // Loaded without the lock, so a slow file does not block other names. Two threads may load the
  // same name, and the later store wins.
  return loadConfig(name);
}

// Returns null on failure and stores nothing, so a name not yet cached is tried again at the next
// request, and an entry cached earlier stays in use.
std::shared_ptr<const TemplateConfig> TemplateAPIManager::loadConfig(StringView name) {
  try {
    const std::string path = configFilePath(name);
    const std::string file = device::confined(path, template_config_directory_path.value.get());
    if (file.empty()) return nullptr;
    if (!filesystem::exists(file)) {
      LOG("Error: ", "Template config file not found: ", path);
      return nullptr;
    }
    auto config = std::make_shared<TemplateConfig>();
    config->document = nlohmann::json::parse(filesystem::read_file(file));
    // For an object, a missing key is added here as null, which has no elements, so a config
    // without variables still loads.
    nlohmann::json& variables = config->document["variables"];
    bool failed = false;
    auto bind = [&](const std::string& key, const nlohmann::json& value) {
      // A value that is not a string throws, which ends the load in the handler below.
      const std::string io_path = value.get<std::string>();
      Vertex* found = getRoot()->findPath(io_path);
      auto* io = dynamic_cast<IOBase*>(found);
      if (io) {
        config->variables[key] = io;
      } else {
        LOG("Error: ", "IO not found: ", value.dump());
        // The loop goes on, so one load logs the missing IOs together before the config is
        // dropped.
        failed = true;
      }
    };
    if (variables.is_array()) {
      // Array entries are named by position: the first path is used as {0}, the second as {1}.
      for (std::size_t i = 0; i < variables.size(); ++i) bind(std::to_string(i), variables[i]);
    } else {
      for (auto it = variables.begin(); it != variables.end(); ++it)
        if (variables.is_object()) bind(it.key(), it.value());
    }
    if (failed) return nullptr;
    std::shared_ptr<const TemplateConfig> stored = std::move(config);
    std::lock_guard<std::mutex> lock(mutex_);
    cache_[name.str()] = stored;
    return stored;
  } catch (const std::exception& e) {
    LOG("Error: ", "Error: ", e.what());
  }
  return nullptr;
}

void TemplateAPIManager::generate(StringView name, std::string& out) {
  try {
    const std::shared_ptr<const TemplateConfig> config = getConfig(name);
    nlohmann::json result;
    if (!config) {
      // The client gets the failure as a JSON document, while the details go to the log.
      result = {{"error", "Template config file not found or invalid"}};
    } else if (config->document.contains("structure")) {
      renderStructure(*config, config->document.at("structure"), result);
    }
    // Invalid UTF-8 in a value is replaced; the default handling would throw and leave no answer.
    out = result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    LOG("Error: ", "Error: ", e.what());
  }
}

// Errors are caught at each level of nesting, so a failure inside one object does not stop the
// members after it in the parent.
void TemplateAPIManager::renderStructure(const TemplateConfig& config, const nlohmann::json& input,
                                         nlohmann::json& output) {
  try {
    for (auto it = input.begin(); it != input.end(); ++it) {
      const nlohmann::json& member = it.value();
      if (member.is_object()) {
        nlohmann::json& child = output[it.key()];
        renderStructure(config, member, child);
      } else if (member.is_string()) {
        output[it.key()] = substitute(config, member.get<std::string>());
      } else {
        LOG("Error: ", "Not supported type: ", member.dump());
      }
    }
  } catch (const std::exception& e) {
    LOG("Error: ", "Error: ", e.what());
  }
}

// The first placeholder decides and its value replaces the whole string: "T={temp}" yields the
// JSON text of temp without the "T=". Errors come back as text too, so they show up in the member
// concerned.
std::string TemplateAPIManager::substitute(const TemplateConfig& config, const std::string& text) {
  static const std::regex placeholder(R"(\{(\w+)\})", std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_search(text, match, placeholder)) {
    LOG("Error: ", "Invalid Expression: ", text);
    return "Error: Invalid Expression";
  }
  const auto found = config.variables.find(match[1].str());
  if (found == config.variables.end()) return "Error: IO-Variable NotFound";
  const FieldBase* value = found->second->valueField();
  return value ? value->toJSON() : std::string();
}

// The text is parsed and checked before the file is touched, so a bad document leaves both file
// and cache as they were.
void TemplateAPIManager::apply(StringView name, StringView text) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text.begin(), text.end());
    // Null passes here and is turned away by the shape check below.
    if (!document.is_object() && !document.is_null()) throw std::invalid_argument("not a JSON object");
  } catch (const std::exception& e) {
    LOG("Error: ", "Exception: ", e.what());
    return;
  }
  const auto variables = document.find("variables");
  const auto structure = document.find("structure");
  // Stricter than loadConfig(), which also accepts an array of variables in a file already on
  // disk.
  if (!document.is_object() || variables == document.end() || !variables->is_object() ||
      structure == document.end() || !structure->is_object()) {
    LOG("Error: ", "Invalid template config file");
    return;
  }
  const std::string file = confinedConfigFile(name);
  if (file.empty()) return;
  // Written before the load, since loadConfig() reads the file rather than the text. A config
  // naming an unknown IO is therefore kept on disk but not cached.
  filesystem::write_file_atomic(file, text);
  loadConfig(name);
}
