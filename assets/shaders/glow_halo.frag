// Glow halo: soft radial falloff, added to the scene.
in vec2 v_quad;
uniform vec3 u_color;
uniform float u_alpha;
uniform float u_inner;
uniform int u_box;
layout(location = 0) out vec4 o_color;
void main()
{
    float r = u_box == 1 ? max(abs(v_quad.x), abs(v_quad.y)) : length(v_quad);
    float f = 1.0 - smoothstep(clamp(u_inner, 0.0, 0.95), 1.0, r);
    f *= f;
    o_color = vec4(u_color * f * u_alpha, f * u_alpha);
}
