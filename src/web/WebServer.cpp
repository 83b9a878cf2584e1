#include "web/WebServer.h"

WebServer::WebServer(const VTree& tree) : Node(tree) {}

WebServer::~WebServer() = default;
