// Anchor of the render library; the subsystems under this folder add the real sources.
namespace quorlin_render_detail { int anchor = 0; }
