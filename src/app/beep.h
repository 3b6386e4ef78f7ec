#pragma once

namespace platform {

// The operating system's default alert sound. Safe to call from any thread.
void alert_beep();

}  // namespace platform
