// Test helper: has a top-level window of another program drawn completely
// (frame, client area and child windows) and returns once that program's
// thread has drawn it, so that a picture taken afterwards shows it whole.
//   DrawWindow CAPTION
// Exit status 0 when drawn, 3 when no window has that caption.
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const HWND window = FindWindowA(nullptr, argv[1]);
  if (!window) return 3;
  // With RDW_UPDATENOW the painting of another thread's window is sent to
  // that thread and waited for.
  if (!RedrawWindow(window, nullptr, nullptr,
                    RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW))
    return 4;
  return 0;
}
