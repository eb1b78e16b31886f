// The host's side of the overlays' hooks: SDL time and events, the key
// bindings, the video backend, the kept frame and the self-test pad.
#pragma once

// Installs the hooks; once SDL is up.
void overlay_host_install();
