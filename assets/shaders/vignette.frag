// Comfort vignette: darkens the edges by u_alpha (strength) and u_radius.
in vec2 v_uv;
uniform float u_alpha;
uniform float u_radius;
uniform vec4 u_color;
layout(location = 0) out vec4 o_color;
void main()
{
    float r = u_radius > 0.0 ? u_radius : 0.55;
    float d = length(v_uv - 0.5) * 1.4142;
    float a = smoothstep(r, 1.0, d) * (u_alpha > 0.0 ? u_alpha : 1.0);
    o_color = vec4(u_color.rgb, a);
}
