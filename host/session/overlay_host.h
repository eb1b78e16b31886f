// The host's side of the overlays' hooks: SDL time and events, the key
// bindings, the video backend, the kept frame and the self-test pad.
#pragma once

struct HostContext;

// Installs the hooks; once SDL is up. The overlays' pad events and commands
// go to ctx.
void overlay_host_install(HostContext *ctx);
