#pragma once

namespace ordalo::desktop {

// Names the process for the desktop: program name and window class `de.norvi.client`, which
// the taskbar and window manager use to group its windows. Failure is not reported.
void set_app_user_model_id();

}  // namespace ordalo::desktop
