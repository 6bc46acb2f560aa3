// Glyphs of the one-channel atlas, tinted.
in vec2 v_uv;
uniform sampler2D u_tex;
uniform vec4 u_color;
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(u_color.rgb, u_color.a * texture(u_tex, v_uv).r); }
