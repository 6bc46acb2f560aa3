// Glow fill: the part colour scaled by its glow strength (one output only).
in float v_depth;
uniform vec3 u_color;
uniform float u_glow;
uniform float u_alpha;
layout(location = 0) out vec4 o_color;
#ifndef QG_NO_FOG_MRT
layout(location = 1) out float o_fog_depth;
#endif
void main()
{
    o_color = vec4(u_color * max(u_glow, 0.0), u_alpha);
#ifndef QG_NO_FOG_MRT
    o_fog_depth = v_depth;
#endif
}
