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
    void WindowShow(UserWindow*) override {}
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
