// Touch controls: textured, tinted, faded.
in vec2 v_uv;
uniform sampler2D u_tex;
uniform vec4 u_color;
uniform float u_alpha;
layout(location = 0) out vec4 o_color;
void main()
{
    vec4 t = texture(u_tex, v_uv) * u_color;
    o_color = vec4(t.rgb, t.a * u_alpha);
}
