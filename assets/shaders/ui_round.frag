// Rounded rectangle of the shape's size and corner radius.
in vec2 v_uv;
flat in vec4 v_colour;
flat in vec4 v_shape;
layout(location = 0) out vec4 o_color;
float round_cover(vec2 uv, vec2 size, float radius)
{
    vec2 p = (uv - 0.5) * size;
    vec2 q = abs(p) - (size * 0.5 - vec2(radius));
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
    return clamp(0.5 - d, 0.0, 1.0);
}
void main() { o_color = vec4(v_colour.rgb, v_colour.a * round_cover(v_uv, v_shape.xy, v_shape.z)); }
