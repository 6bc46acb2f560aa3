// Debug lines: one flat colour.
uniform vec3 u_debug_color;
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(u_debug_color, 1.0); }
