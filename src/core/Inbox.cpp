/*
 * Keeps a list of user messages in parallel columns, one row per message, and mirrors it to an
 * optional CSV file. Posting, marking as read and clearing are all handed to Node::post, and the
 * posted functions edit the columns. Each edit ends in updateUnread, which recounts the unread
 * rows, sets the state and its colour, and saves. At init1 the file is read back and trimmed to
 * the same limit that append keeps. The render methods show the same columns as a message list, as
 * a plain table and as a counter in the drawer.
 */
#include "core/Inbox.h"

#include <algorithm>

#include "formats/HTML.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/xtime.h"

template class ReferenceWorkWindow<Inbox>;

namespace {

VTree inbox_defaults(const VTree& tree) {
  // The column names here are the names that the constructor gives to the four column nodes, so a
  // renamed column has to change in both places.
  return VTree().set("columns/value", "timestamp,message,category,read").set("hidden", "true").merge(tree);
}

VTree button(Vertex* inbox, const char* name, const char* label, const char* detail, const char* icon,
             std::function<void()> on_press) {
  VTree tree(inbox);
  tree.set("name", name).set("label", label).set("detail", detail).set("icon", icon);
  // The handler is connected to the tree's events rather than to a finished button, so it travels
  // with the configuration into the member built from it.
  tree.events().get(EVENT_IO_PRESSED).connect(std::move(on_press));
  return tree;
}

}  // namespace

// The test button is configured as hidden and is drawn only by renderValueHTML in develop mode.
// The columns and the unread count are read-only nodes, changed by the methods below.
Inbox::Inbox(const VTree& tree)
    : VectorIOTable(inbox_defaults(tree)),
      state(VTree(this).set("name", "state").set("value", "empty").set("color", "clear")),
      read_all_button(button(this, "read_all_button", "Read", "Reads all the unread messages.", "eye-on",
                             [this] { readAll("*"); })),
      clear_all_button(button(this, "clear_all_button", "Clear", "Clears all the messages.", "trash",
                              [this] { clearAll("*"); })
                           .set("color", "red")),
      test_message_button(
          button(this, "test_message_button", "Test", "Sends a test message", "plus", [this] { postTestMessages(); })
              .set("hidden", "true")),
      unread_count(VTree(this).set("name", "unread_count").set("value", "0").set("readonly", "true")),
      persistent_csv_path(VTree(this).set("name", "persistent_csv_path").set("hidden", "true")),
      timestamp(VTree(this).set("name", "timestamp").set("readonly", "true")),
      message(VTree(this).set("name", "message").set("readonly", "true")),
      category(VTree(this).set("name", "category").set("readonly", "true")),
      read(VTree(this).set("name", "read").set("readonly", "true")),
      window(VTree(this).set("name", "window"), *this) {}

Inbox::~Inbox() = default;

// The time is taken here, at the call, so a message keeps the moment it was posted even if the
// posted function runs later. An empty clock string is replaced by the epoch, so the timestamp
// column still gets a well-formed entry.
void Inbox::postMessage(const std::string& text, const std::string& kind) {
  std::string time = xtime::utc_iso_string();
  if (time.empty()) time = "1970-01-01T00:00:00Z";
  // Text and kind are captured by value, because the caller's strings may be gone when the posted
  // function runs.
  Node::post([this, time = std::move(time), text, kind] { append(time, text, kind); });
}

// The argument is ignored: whatever is passed, the whole list is marked. The same holds for
// clearAll.
void Inbox::readAll(const std::string&) {
  Node::post([this] { markAllRead(); });
}

void Inbox::clearAll(const std::string&) {
  Node::post([this] { removeAll(); });
}

// All four columns grow by one entry together, since a row is found by the same position in each
// of them. A new message starts as unread.
void Inbox::append(const std::string& time, const std::string& text, const std::string& kind) {
  timestamp.append(time);
  message.append(text);
  category.append(kind);
  read.append(false);
  rows.value.set(message.value.get().size());
  // The limit itself is never kept: with a limit of 100, the append that makes 100 rows drops the
  // oldest and leaves 99.
  if (rows.value.get() >= kLimit) removeOldest();
  updateUnread();
}

void Inbox::removeOldest() {
  timestamp.removeFirst();
  message.removeFirst();
  category.removeFirst();
  read.removeFirst();
  rows.value.set(message.value.get().size());
}

void Inbox::markAllRead() {
  std::vector<bool> flags = read.value.get();
  std::vector<bool> all(flags.size(), true);
  // The column is set only if some flag was still false, so a second press does not announce a
  // change. The recount and the save run either way.
  if (flags != all) read.value.setAlways(all);
  updateUnread();
}

void Inbox::removeAll() {
  // The row count goes to zero before the columns are emptied, so a listener to the count does not
  // meet the old number beside empty columns.
  rows.value.set(0);
  timestamp.clear();
  message.clear();
  category.clear();
  read.clear();
  updateUnread();
}

// Counts the false flags inside the read callback, which avoids copying the column. Flags of
// false, true, false give 2, the state "unread" and the colour red.
void Inbox::showUnread() {
  const auto unread = static_cast<unsigned int>(
      read.value.read([](const std::vector<bool>& flags) { return std::count(flags.begin(), flags.end(), false); }));
  unread_count.value.set(unread);
  state.value.set(unread > 0 ? "unread" : "empty");
  state.color.set(unread > 0 ? "red" : "clear");
}

// Used after every edit. Loading calls showUnread alone, because it must not write the file it has
// just read.
void Inbox::updateUnread() {
  showUnread();
  save();
}

// Sends one long text with Markdown and then five short ones, each of another category, along the
// same path as real messages.
void Inbox::postTestMessages() {
  postMessage(
      "Notification System Test: This test is to ensure the **notification** system works with all types of "
      "notifications including those that include very long running text and `Markdown`.",
      "test");
  postMessage("Notification System Test Info", "info");
  postMessage("Notification System Test Fault", "fault");
  postMessage("Notification System Test Warning", "warning");
  postMessage("Notification System Test Success", "success");
  postMessage("Notification System Test Important", "important");
}

void Inbox::init1() {
  Node::init1();
  load();
}

void Inbox::load() {
  // Without a configured path the list lives in memory only; save makes the same test.
  if (persistent_csv_path.value.get().empty()) return;
  const std::string path = device::confined(persistent_csv_path.value.get());
  if (path.empty()) return;
  // Saves cut short by a kill leave their temporary files beside the list.
  filesystem::remove_atomic_leftovers(filesystem::parent_path(path));
  std::size_t dropped = 0;
  // If the file cannot be read, loading stops here and the unread display is left as it was.
  if (!readCSV(path, &dropped)) return;
  if (dropped) {
    LOG("Error: Notifications file is damaged, ", dropped, " rows dropped, ", message.value.get().size(),
        " kept: ", path);
    // Remembered for save, which moves the damaged file aside before it writes a new one.
    damaged_ = true;
  }
  // Keep the newest entries within the limit.
  if (const std::size_t count = message.value.get().size(); count >= kLimit) {
    // The extra one matches append: with a limit of 100 and 120 rows read, 21 are removed and 99
    // stay.
    const std::size_t excess = count - kLimit + 1;
    const auto keep_newest = [excess](auto& column) {
      auto list = column.value.get();
      // The excess comes from the message column, so it is capped by each column's own size;
      // erasing past the end of a shorter column would be undefined.
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(excess, list.size())));
      column.value.setAlways(list);
    };
    keep_newest(timestamp);
    keep_newest(message);
    keep_newest(category);
    keep_newest(read);
    rows.value.set(message.value.get().size());
  }
  showUnread();
}

void Inbox::save() {
  if (persistent_csv_path.value.get().empty()) return;
  const std::string path = device::confined(persistent_csv_path.value.get());
  if (path.empty()) return;
  filesystem::create_dir(filesystem::parent_path(path));
  // A damaged file read at the start is kept aside, whole, before the first
  // save replaces it: what could not be read is not lost. An older one
  // aside is replaced.
  if (damaged_.exchange(false) && filesystem::exists(path)) filesystem::rename(path, path + ".bad");
  writeCSV(path);
}

HTML& Inbox::renderValueHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  if (isDevelopMode()) test_message_button.renderPreviewHTML(row);
  row.addDiv("grow-1");
  read_all_button.renderPreviewHTML(row);
  clear_all_button.renderPreviewHTML(row);
  return element;
}

HTML& Inbox::renderContentHTML(HTML& element) const {
  HTML& list = element.addChild("x-inbox-list");
  list.setAttribute("rows", std::to_string(rows.value.get()));
  list.setAttribute("id", getAlias());
  list.setAttribute("name", getName());
  // The columns hold different value types, so each is cast to the common base to fit in one list.
  for (const IOBase* column : {static_cast<const IOBase*>(&timestamp), static_cast<const IOBase*>(&message),
                               static_cast<const IOBase*>(&category), static_cast<const IOBase*>(&read)})
    column->renderDataSourceHTML(list, false);
  rows.renderDataSourceHTML(list, false);
  return element;
}

HTML& Inbox::renderLinksHTML(HTML& element) const {
  HTML& panel = element.addDiv("");
  panel.setAttribute("path", getPath() + "/table");
  panel.setAttribute("icon", "th");
  panel.setAttribute("label", "Table");
  // The qualified call draws the generic table; a plain call would reach the override above and
  // draw the message list again.
  HTML& table = VectorIOTable::renderContentHTML(panel);
  table.setAttribute("reverse", "true");
  table.setAttribute("column-widths", "[120, 571, 90, 60]");
  return Node::renderLinksHTML(element);
}

HTML& Inbox::renderDrawerHTML(HTML& element) const {
  HTML& drawer = Node::renderDrawerHTML(element);
  // The page receives both the path of the counter node and its present value.
  drawer.setAttribute("counter", unread_count.getPath());
  drawer.setAttribute("count", std::to_string(unread_count.value.get()));
  return drawer;
}
