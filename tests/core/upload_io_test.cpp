// Upload IO: the digest of the file at the target after start and presses,
// the state mirror, the browser element and deletion.

#include "core/UploadIO.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "std/filesystem.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::attr;

// The device directory is declared before the tree, so it is built first and destroyed last: nodes
// under the root never outlive the files they work on.
class UploadIOTest : public test::ClockedTest {
 protected:
  test::DeviceRoot device;
  test::TestRoot root;
};

TEST_F(UploadIOTest, DigestFollowsTheFileAtStartAndAtPresses) {
  // The upload hangs under the root, so root.init() starts it too. The target is a device path,
  // and device.path() gives the matching place on the host.
  UploadIO upload(VTree(&root).set("name", "points").set("target/value", "/root/config/control/points.csv"));
  int announced = 0;
  // The handler is connected before init, so that the digest set at start is counted as well.
  upload.file_hash.get(EVENT_VALUE_CHANGED).connect([&] { ++announced; });
  root.init();
  EXPECT_EQ(upload.file_hash.value.get(), "");
  // With no file at the target the digest is an empty text that has been set, which is different
  // from a field that never got a value.
  EXPECT_FALSE(upload.file_hash.isUnset());
  EXPECT_EQ(upload.icon.get(), "cloud-upload");
  EXPECT_EQ(upload.state.value.get(), "ready");
  EXPECT_EQ(upload.state_string.value.get(), "ready");

  upload.value.set(true);
  EXPECT_EQ(upload.file_hash.value.get(), "");
  // The press is handled inside set(), and the value is back at false on return. The next
  // set(true) is therefore a change again and counts as a new press.
  EXPECT_FALSE(upload.value.get());

  device.write("/root/config/control/points.csv", "abc");
  upload.value.set(true);
  EXPECT_EQ(upload.file_hash.value.get(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The file is unchanged, so this press finds the same digest and announces nothing. The press
  // before the file existed was silent too, as "" stayed "".
  upload.value.set(true);
  EXPECT_EQ(announced, 2);  // "" at start, then the digest once

  upload.delete_button.value.set(true);
  EXPECT_FALSE(filesystem::exists(device.path("/root/config/control/points.csv")));
  // Deleting removes the file but does not touch the digest. It stays stale until the next press
  // of the upload looks at the target again.
  EXPECT_EQ(upload.file_hash.value.get(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  upload.delete_button.value.set(true);  // nothing left to delete
  upload.value.set(true);
  EXPECT_EQ(upload.file_hash.value.get(), "");
}

// Deleting the file is writing it: the delete button is writable exactly
// while the upload is, and a login guards it.
TEST_F(UploadIOTest, TheDeleteButtonFollowsTheUploadsWritability) {
  UploadIO upload(VTree(&root).set("name", "points").set("target/value", "/root/config/control/points.csv"));
  root.init();
  EXPECT_TRUE(upload.delete_button.value.isWritable());
  EXPECT_TRUE(upload.delete_button.needsLogin());
  // The upload has no permissions set here and needs no login. The delete button asks for one on
  // its own account.
  EXPECT_FALSE(upload.needsLogin());
  upload.readonly.set(true);
  EXPECT_FALSE(upload.delete_button.value.isWritable());
  // The button's own writable field is switched as well, not just the answer of isWritable().
  EXPECT_FALSE(upload.delete_button.writable.get());
  upload.readonly.set(false);
  EXPECT_TRUE(upload.delete_button.value.isWritable());
  // Bound to a policy whose permit is revoked, as in medical mode.
  upload.permissions.set("protected");
  // None of the upload's own fields changes from here on. The mode alone revokes the permit and
  // gives it back, and the delete button has to follow that too.
  root.admin.mode.value.set("medical");
  EXPECT_FALSE(upload.value.isWritable());
  EXPECT_FALSE(upload.delete_button.value.isWritable());
  EXPECT_TRUE(upload.needsLogin());
  root.admin.mode.value.set("product");
  EXPECT_TRUE(upload.delete_button.value.isWritable());
}

// The target is a setting: one that leads out of the device root gives no
// digest and deletes nothing.
TEST_F(UploadIOTest, TargetsOutsideTheDeviceRootAreRefused) {
  // This listing is taken before any target is tried. Each pass compares with it, so a file
  // deleted or created outside the root shows up at the target that caused it.
  const std::string outside_before = device.listOutside();
  for (const std::string& target : device.escapes("victim.txt")) {
    SCOPED_TRACE(target);
    // A new capture for each target makes sure that the refusal found below was logged for this
    // target and not for an earlier one.
    test::CapturedOutput out;
    UploadIO upload(VTree(&root).set("name", "escape").set("target/value", target));
    // The root is not initialised in this test, so the upload is started directly. Start, press
    // and deletion are then all tried with the refused target.
    upload.init();
    upload.value.set(true);
    upload.delete_button.value.set(true);
    EXPECT_EQ(upload.file_hash.value.get(), "");
    EXPECT_TRUE(out.contains("Error: Path refused, it leaves the device root: '" + target + "'"));
    EXPECT_EQ(device.listOutside(), outside_before);
  }
  // The outside's host path names a place under the root: its file there is the one deleted.
  const std::string host_path = device.outside() + "/victim.txt";
  // The write goes through the same mapping as the upload's target, so this file lands under the
  // root and the victim outside keeps its content.
  device.write(host_path, "inside");
  UploadIO upload(VTree(&root).set("name", "host").set("target/value", host_path));
  upload.init();
  upload.delete_button.value.set(true);
  EXPECT_FALSE(filesystem::exists(device.path(host_path)));
  EXPECT_EQ(device.listOutside(), outside_before);
}

TEST_F(UploadIOTest, StateMirror) {
  UploadIO upload(VTree(&root).set("name", "up"));
  root.init();
  upload.state_string.value.set("fail");
  EXPECT_EQ(upload.state.value.get(), "fail");
  EXPECT_EQ(upload.state.color.get(), "red");
  // "busy" is not taken over by the state, which keeps its last value and colour. The mirror text
  // itself is not checked here.
  upload.state_string.value.set("busy");
  EXPECT_EQ(upload.state.value.get(), "fail");
  EXPECT_EQ(upload.state.color.get(), "red");
  // The mirror also works the other way: a change of the state is written back to the text, and
  // the colour follows.
  upload.state.value.set("ready");
  EXPECT_EQ(upload.state_string.value.get(), "ready");
  EXPECT_EQ(upload.state.color.get(), "green");
}

TEST_F(UploadIOTest, BrowserElement) {
  std::unique_ptr<Node> node(NodeFactory::create(
      "upload_io", VTree(&root).set("name", "fw").set("target/value", "/root/qva.tar.gz").set("accept/value", ".gz")));
  auto* upload = dynamic_cast<UploadIO*>(node.get());
  // The test must stop here if the factory built another type, because the pointer is used from
  // here on.
  ASSERT_NE(upload, nullptr);
  EXPECT_NE(dynamic_cast<UploadIO*>(NodeFactory::create("UploadIO", VTree().set("name", "x"))), nullptr);
  root.init();
  HTML page("div");
  HTML& element = upload->renderInputHTML(page);
  EXPECT_EQ(element.tag(), "x-upload");
  EXPECT_EQ(attr(element, "style"), "display: flex; min-height: 30px;");
  EXPECT_EQ(attr(element, "target"), "/root/qva.tar.gz");
  EXPECT_EQ(attr(element, "target_path"), upload->target.getPath());
  EXPECT_EQ(attr(element, "accept"), ".gz");
  EXPECT_EQ(attr(element, "state_path"), upload->state_string.value.getPath());
  // The element needs the path of the value inside the state text, not that of the node around it.
  // This line makes sure that the two really differ.
  EXPECT_NE(attr(element, "state_path"), upload->state_string.getPath());
  EXPECT_EQ(attr(element, "path"), upload->getPath());
  HTML inline_page("div");
  HTML& inline_element = upload->renderInlineHTML(inline_page);
  EXPECT_EQ(inline_element.tag(), "x-upload");
  // attr() answers "<absent>" for an attribute the element does not have, so the inline form must
  // not carry this one at all.
  EXPECT_EQ(attr(inline_element, "minimal"), "<absent>");
  EXPECT_TRUE(upload->delete_button.confirm.value.get());
  EXPECT_TRUE(upload->target.readonly.get());
}

}  // namespace
