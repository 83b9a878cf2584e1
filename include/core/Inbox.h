#pragma once
// The root's notification list "notifications": time stamp, Markdown message,
// category and read flag of each notification, as four columns of a table
// (row i is element i of every column, oldest first). At most 999 entries
// remain after a post, the oldest going first.
//
// Threads: postMessage, readAll and clearAll only copy their arguments on the
// caller's thread (the time stamp is taken there); every change of the
// columns runs on the root's general context, one after another in the order
// queued. The inbox therefore takes no lock.
//
// The list survives restarts in the file named by persistent_csv_path
// (device path): read at the second start pass, rewritten after each change.
// It is the table's CSV file: one line per entry, the fields time stamp,
// message, category and read ("true"/"false"). A damaged file gives up only its
// damaged rows; it is kept as the file's name + ".bad" when the list is next
// saved.

#include <atomic>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/IO.h"
#include "core/StateIO.h"
#include "core/StringIO.h"
#include "core/VectorIO.h"
#include "core/VectorIOTable.h"
#include "web/WorkWindow.h"

class Inbox : public VectorIOTable {
 public:
  static constexpr std::size_t kLimit = 1000;

  explicit Inbox(const VTree& tree);
  ~Inbox() override;

  void postMessage(const std::string& message, const std::string& category);
  // The filter is not used: every entry is marked read (cleared).
  void readAll(const std::string& filter);
  void clearAll(const std::string& filter);

  void init1() override;
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  HTML& renderDrawerHTML(HTML& element) const override;

  StateIO<std::string> state;
  ButtonIO read_all_button;
  ButtonIO clear_all_button;
  ButtonIO test_message_button;
  IO<unsigned int> unread_count;
  StringIO persistent_csv_path;
  StringVectorIO timestamp;
  StringVectorIO message;
  StringVectorIO category;
  DigitalVectorIO read;
  ReferenceWorkWindow<Inbox> window;

 private:
  void append(const std::string& time, const std::string& text, const std::string& kind);
  void removeOldest();
  void markAllRead();
  void removeAll();
  // The unread count and the state from the read flags; updateUnread also
  // saves the list.
  void showUnread();
  void updateUnread();
  void postTestMessages();
  void load();
  void save();

  // The file read at the start had damaged rows; set on the start thread,
  // taken by the first save on the general context.
  std::atomic<bool> damaged_{false};
};
