// Glow outline: flat glow colour.
uniform vec3 u_color;
uniform float u_alpha;
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(u_color, u_alpha); }
