// Start-up splash image.
in vec2 v_uv;
uniform sampler2D u_tex;
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(texture(u_tex, v_uv).rgb, 1.0); }
