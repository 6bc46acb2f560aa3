// Textured rectangle: the texture times the tint, with the opacity; with the
// mask tint the texture's alpha is a mask filled by the tint.
in vec2 v_uv;
flat in vec4 v_colour;
flat in vec4 v_shape;
uniform sampler2D u_tex;
layout(location = 0) out vec4 o_color;
void main()
{
    vec4 t = texture(u_tex, v_uv);
    vec3 rgb = mix(t.rgb * v_colour.rgb, v_colour.rgb, clamp(v_shape.w, 0.0, 1.0));
    o_color = vec4(rgb, t.a * v_colour.a);
}
