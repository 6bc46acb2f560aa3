// Image with rounded corners. The uv rectangle (u0, v0, u1, v1) is the part of
// the image shown, so the corners follow the box when the image is cropped.
in vec2 v_uv;
flat in vec4 v_uv_rect;
flat in vec4 v_shape;
uniform sampler2D u_tex;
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
    vec2 span = v_uv_rect.zw - v_uv_rect.xy;
    vec2 box = vec2(span.x != 0.0 ? (v_uv.x - v_uv_rect.x) / span.x : v_uv.x,
                    span.y != 0.0 ? (v_uv.y - v_uv_rect.y) / span.y : v_uv.y);
    o_color = vec4(t.rgb, t.a * round_cover(box, v_shape.xy, v_shape.z));
}
