// No screen: windows are records, the cursor is a point, and input comes from the
// injector. Synthesised keys enter as if typed.
#include "Platform/User/UserInternal.h"

namespace Platform {

namespace {

class CHeadless final : public UserBackEnd {
public:
    UserBackEndKind Kind() const override { return USER_BACK_END_HEADLESS; }
    bool WindowCreate(UserWindow*) override { return true; }
    void WindowDestroy(UserWindow*) override {}
    void WindowShow(UserWindow*, bool) override {}
    void WindowHide(UserWindow*) override {}
    bool WindowMinimize(UserWindow*) override { return true; }  // the record's state alone
    void WindowPlace(UserWindow*) override {}
    void WindowApplyStyle(UserWindow*) override {}
    void WindowSetTitle(UserWindow*) override {}
    void WindowActivate(UserWindow*) override {}  // no desktop: the layer's record is all
    RECT WorkArea() override { return {0, 0, USER_HEADLESS_SCREEN_CX, USER_HEADLESS_SCREEN_CY}; }
    void CursorCreate(UserCursor*) override {}
    void CursorDestroy(UserCursor*) override {}
    void CursorApply(UserWindow*, UserCursor*) override {}
    RECT FrameOf(const UserWindow* window) override {
        if (window->parent || (window->style & (WS_POPUP | WS_CHILD)))
            return {};
        return {USER_FRAME_SIDE, USER_FRAME_TOP, USER_FRAME_SIDE, USER_FRAME_SIDE};
    }
    void CaptureSet(UserWindow*) override {}
    void CaptureRelease() override {}
    bool CursorGet(POINT*) override { return false; }
    void CursorSet(int, int) override {}
    void CursorShow(bool) override {}
    void KeySend(unsigned scan, bool extended, bool up) override { UserInputKey(scan, extended, up, 0); }
};

}  // namespace

UserBackEnd* UserBackEndHeadlessCreate() { return new CHeadless; }

}  // namespace Platform
