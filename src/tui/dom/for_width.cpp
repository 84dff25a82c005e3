#include <utility>

#include "tui/dom/elements.h"

namespace tui {
namespace {

// The width is known only at layout, after the parent has asked for the
// sizes; the element is made for the width of the last layout first, so that
// a steady width builds it once.
class ForWidth : public Node {
  public:
    ForWidth(int& width, WidthBuilder build) : width_(width), build_(std::move(build)) {}

    void ComputeRequirement() override {
        Build();
        requirement_ = children_[0]->requirement();
    }

    void SetBox(Box box) override {
        Node::SetBox(box);
        const int given = box.x_max - box.x_min + 1;
        if (given != width_) {
            width_ = given;
            Build();
        }
        children_[0]->SetBox(box);
    }

  private:
    void Build() {
        children_.assign(1, build_(width_));
        children_[0]->ComputeRequirement();
    }

    int& width_;
    WidthBuilder build_;
};

}  // namespace

Element for_width(int& width, WidthBuilder build) {
    return std::make_shared<ForWidth>(width, std::move(build));
}

}  // namespace tui
