#include "web/WindowNode.h"

#include <nlohmann/json.hpp>

#include "core/Node.h"
#include "web/WorkWindow.h"
#include "web/Workspace.h"

namespace workspace {

namespace {

// nlohmann's default object keeps its members in ascending byte order of the
// keys, and writes a double with a decimal point (50 as 50.0): the browser's
// files are compared byte for byte in tests, so both matter.
using Json = nlohmann::json;

Json window_object(const Node& window) {
  return Json{{"url", window.getURLPath()}, {"title", window.getLabel()}, {"icon", window.icon.get()}, {"hidden", false}};
}

Json tab_list(const std::vector<LayoutPtr>& nodes);

Json node_json(const LayoutNode& node) {
  Json out = Json::object();
  if (node.window) {
    out = window_object(*node.window);
  } else if (node.descriptor) {
    out = Json{{"url", node.descriptor->url}, {"title", node.descriptor->title}, {"icon", node.descriptor->icon},
               {"hidden", false}};
  } else {
    out = Json{{"direction", node.direction}, {"scale", node.scale}, {"hidden", false}};
  }
  const bool leaf = node.window || node.descriptor;
  if (leaf && node.meta) {
    if (const std::shared_ptr<Tabs>& tabs = node.meta->tabs) {
      Json tabs_json{{"vertical", tabs->vertical}};
      const std::pair<const char*, const std::vector<LayoutPtr>*> lists[] = {
          {"top", &tabs->top}, {"center", &tabs->center}, {"bottom", &tabs->bottom},
          {"left", &tabs->left}, {"right", &tabs->right}};
      for (const auto& [key, list] : lists)
        if (!list->empty()) tabs_json[key] = tab_list(*list);
      out["meta"] = Json{{"tabs", std::move(tabs_json)}};
    } else {
      out["meta"] = nullptr;
    }
  }
  if (node.first) out["first"] = node_json(*node.first);
  if (node.second) out["second"] = node_json(*node.second);
  return out;
}

Json tab_list(const std::vector<LayoutPtr>& nodes) {
  Json out = Json::array();
  for (const LayoutPtr& node : nodes)
    if (node) out.push_back(node_json(*node));
  return out;
}

// Labels are stored as the configuration gave them: text that is not UTF-8
// is replaced rather than failing the whole file.
std::string dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string layout_file_text(const LayoutNode* root) {
  return dump(Json{{"nodes", root ? node_json(*root) : Json(nullptr)}});
}

std::string common_index_text(const std::vector<Workspace*>& workspaces, const std::vector<WorkWindow*>& windows) {
  Json listed = Json::array();
  for (const Workspace* entry : workspaces)
    listed.push_back(Json{{"id", entry->getName()},
                          {"owner", "qva"},
                          {"icon", entry->icon.get()},
                          {"url", entry->url.value.get()},
                          {"title", entry->getLabel()}});
  Json placed = Json::array();
  for (const WorkWindow* window : windows) {
    Json entry = window_object(*window);
    entry["id"] = window->getName();
    placed.push_back(std::move(entry));
  }
  return dump(Json{{"workspaces", std::move(listed)}, {"windows", std::move(placed)}});
}

}  // namespace workspace
