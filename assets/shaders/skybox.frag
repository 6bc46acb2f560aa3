// Sky: zenith-horizon-ground gradient, sun disc and glow, moon, stars,
// the day cloud layer and the night cube map.
in vec3 v_dir;
uniform vec3 u_sun_dir;
uniform vec3 u_moon_dir;
uniform vec3 u_zenith;
uniform vec3 u_horizon;
uniform vec3 u_ground;
uniform vec3 u_sun_col;
uniform vec3 u_moon_col;
uniform float u_star_amt;
uniform float u_sun_glow;
uniform float u_moon_amt;
uniform float u_night_amt;
uniform float u_dusk_amt;
uniform float u_has_day;
uniform float u_has_night;
uniform float u_has_sun;
uniform float u_has_moon;
uniform float u_sun_size;
uniform float u_moon_size;
uniform sampler2D u_day;
uniform samplerCube u_night;
uniform sampler2D u_sun_tex;
uniform sampler2D u_moon_tex;
uniform float u_sky_yaw;
layout(location = 0) out vec4 o_color;
layout(location = 1) out float o_fog_depth;

float hash(vec3 p) { return fract(sin(dot(p, vec3(12.9898, 78.233, 37.719))) * 43758.5453); }

vec2 sprite_uv(vec3 d, vec3 axis, float size)
{
    vec3 right = normalize(cross(abs(axis.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0), axis));
    vec3 up = cross(axis, right);
    return vec2(dot(d, right), dot(d, up)) / size * 0.5 + 0.5;
}

void main()
{
    vec3 d = normalize(v_dir);
    float h = d.y;
    vec3 col = h >= 0.0 ? mix(u_horizon, u_zenith, pow(h, 0.55)) : mix(u_horizon, u_ground, clamp(-h * 4.0, 0.0, 1.0));
    float sd = max(dot(d, normalize(u_sun_dir)), 0.0);
    col += u_sun_col * u_sun_glow * (pow(sd, 8.0) * 0.35 + pow(sd, 64.0) * 0.6);
    col += vec3(1.0, 0.45, 0.2) * u_dusk_amt * pow(sd, 3.0) * 0.25 * (1.0 - abs(h));
    if (h > -0.05) {
        if (u_has_night > 0.5) {
            float yaw = radians(u_sky_yaw);
            vec3 r = vec3(d.x * cos(yaw) - d.z * sin(yaw), d.y, d.x * sin(yaw) + d.z * cos(yaw));
            col += texture(u_night, r).rgb * u_night_amt;
        } else if (u_star_amt > 0.0) {
            vec3 cell = floor(d * 220.0);
            float s = hash(cell);
            col += vec3(step(0.996, s) * u_star_amt * (0.5 + 0.5 * hash(cell + 7.0)));
        }
        if (u_has_day > 0.5 && h > 0.0) {
            vec2 cuv = d.xz / (h + 0.25) * 0.35 + 0.5;
            vec4 cl = texture(u_day, cuv);
            float day = 1.0 - u_night_amt;
            col = mix(col, cl.rgb * (0.35 + 0.65 * day), cl.a * smoothstep(0.0, 0.25, h) * 0.8);
        }
    }
    vec3 sdir = normalize(u_sun_dir);
    if (dot(d, sdir) > 0.0) {
        vec2 suv = sprite_uv(d, sdir, u_sun_size);
        if (u_has_sun > 0.5 && all(greaterThan(suv, vec2(0.0))) && all(lessThan(suv, vec2(1.0)))) {
            vec4 s = texture(u_sun_tex, suv);
            col += s.rgb * s.a * u_sun_col;
        } else {
            col += u_sun_col * smoothstep(1.0 - u_sun_size * 0.08, 1.0 - u_sun_size * 0.06, dot(d, sdir)) * 2.0;
        }
    }
    vec3 mdir = normalize(u_moon_dir);
    if (dot(d, mdir) > 0.0 && u_moon_amt > 0.0) {
        vec2 muv = sprite_uv(d, mdir, u_moon_size);
        if (u_has_moon > 0.5 && all(greaterThan(muv, vec2(0.0))) && all(lessThan(muv, vec2(1.0)))) {
            vec4 m = texture(u_moon_tex, muv);
            col = col * (1.0 - m.a * u_moon_amt) + m.rgb * u_moon_amt;
        } else {
            col += u_moon_col * u_moon_amt * smoothstep(1.0 - u_moon_size * 0.5, 1.0 - u_moon_size * 0.45, dot(d, mdir));
        }
    }
    o_color = vec4(col, 1.0);
    o_fog_depth = 0.0;
}
