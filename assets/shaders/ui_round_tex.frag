// Image with rounded corners.
in vec2 v_uv;
uniform sampler2D u_tex;
uniform vec2 u_size;
uniform float u_radius;
layout(location = 0) out vec4 o_color;
float round_cover(vec2 uv, vec2 size, float radius)
{
    vec2 p = (uv - 0.5) * size;
    vec2 q = abs(p) - (size * 0.5 - vec2(radius));
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
    return clamp(0.5 - d, 0.0, 1.0);
}
void main()
{
    vec4 t = texture(u_tex, v_uv);
    o_color = vec4(t.rgb, t.a * round_cover(v_uv, u_size, u_radius));
}
