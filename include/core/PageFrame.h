#pragma once
// The frame every full page shares: the toolbar, the documentation tabs on the
// left and a fixed-width column on the right with the node's value. Pages
// differ only in what they put into that column, so the frame is built once
// here and the column handed back.

class HTML;
class Node;

HTML& render_page_frame(const Node& node, HTML& element);
