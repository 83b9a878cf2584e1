#pragma once
// A network namespace of its own for one test: interfaces, addresses and raw
// frames that touch nothing of the host's network. Made with "ip netns"
// (root is needed; CI runs as root); where that is not allowed the test skips:
//
//   test::NetworkNamespace ns;
//   if (!ns.ok()) GTEST_SKIP() << ns.error();
//   ASSERT_EQ(ns.run("ip link add va type veth peer name vb"), 0);
//   ASSERT_TRUE(ns.within([&] { EXPECT_EQ(network::get_ip_address("va"), ""); }));
//
// The namespace is removed, with every interface in it, on destruction.

#include <functional>
#include <string>

namespace test {

class NetworkNamespace {
 public:
  NetworkNamespace();
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  bool ok() const { return ok_; }
  // Why the namespace could not be made (the skip message).
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }

  // Runs a shell line inside the namespace; its exit code.
  int run(const std::string& line) const;
  // Moves the calling thread into the namespace (for a thread of the test's
  // own, such as a responder); false when that fails.
  bool enter() const;
  // Runs the function on a thread of its own inside the namespace and waits
  // for it; the caller's thread stays where it is. False (the function not
  // run) when the thread could not enter.
  bool within(const std::function<void()>& function) const;

 private:
  std::string name_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace test
