// Sun-shadow caster: EVSM moments (e^(c d), e^(2 c d)); blue carries the caster id, alpha the group.
in float v_depth;
uniform float u_evsm_c;
uniform uint u_shadow_id;
uniform int u_caster_group;
uniform float u_glow_far;
layout(location = 0) out vec4 o_moments;
void main()
{
    float c = u_evsm_c > 0.0 ? u_evsm_c : 40.0;
    float w = exp(c * clamp(v_depth, 0.0, 1.0));
    o_moments = vec4(w, w * w, float(u_shadow_id), float(u_caster_group));
}
