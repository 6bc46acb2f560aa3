// Pattern matching for scripts: string.find, match, gmatch and gsub with the
// standard Lua pattern language, over a matcher that counts its steps. A
// backtracking pattern runs inside one C call, where the watchdog's count hook
// never fires, so the matcher reads the watchdog's clock every 64 Ki steps and
// raises its timeout once the run is over its time: a long legitimate match
// runs as long as the watchdog allows, a hostile one is stopped by it. Long
// bracket sets and replacement escapes count as steps too, and a plain find
// searches in linear time. Classes, case and numerals in a base follow ASCII
// rules whatever the process's locale.
#include "script/engine.h"

#include "platform/utf8.h"

#include <cstring>

// Replaces string.find, match, gmatch, gsub, upper and lower and the global tonumber in a Lua
// state. The four pattern functions fill a MatchState with prepare, call reprepare before each
// attempt and then match, which walks the pattern, recursing where it may have to backtrack, and
// returns the end of the match or null. The captures stay in the MatchState, where push_captures
// and the replacement code read them. A malformed pattern leaves through a Lua error, so the code
// after such a call does not run.
enum {
    MATCH_CAPTURES = 32,
    MATCH_DEPTH = 200,
    CAP_UNFINISHED = -1,
    CAP_POSITION = -2,
};
#define L_ESC '%'
#define SPECIALS "^$*+?.([%-"

// The ends are pointers because subject and pattern may hold zero bytes; a read at an end finds
// the zero Lua keeps after each string. level counts the captures begun, and a capture's len is
// its length or one of the CAP_ marks.
struct MatchState {
    const char *src_init, *src_end, *p_end;
    lua_State *L;
    int depth;
    int level;
    unsigned long long steps;
    struct { const char *init; ptrdiff_t len; } capture[MATCH_CAPTURES];
};

// Counts matcher steps; every 64 Ki steps the watchdog reads its clock.
static void step(MatchState *ms, long n = 1)
{
    unsigned long long before = ms->steps;
    ms->steps += (unsigned long long)n;
    // Compares multiples of 65536 instead of testing for one, since n can jump past it: from
    // 65530, a step of 10 gives 65540, and 0 differs from 1.
    if ((before >> 16) != (ms->steps >> 16) && script_watchdog_poll()) script_watchdog_raise(ms->L);
}

static const char *match(MatchState *ms, const char *s, const char *p);

// Turns the digit into an index: '1' is 0, and '0' becomes -1 and is refused. So is a capture
// still open, as in "(a%1)".
static int check_capture(MatchState *ms, int l)
{
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == CAP_UNFINISHED)
        return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    return l;
}

// Searches backwards, so a ')' closes the innermost open capture. Position captures carry another
// mark and are passed over.
static int capture_to_close(MatchState *ms)
{
    for (int level = ms->level - 1; level >= 0; level--)
        if (ms->capture[level].len == CAP_UNFINISHED) return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

// Returns the position after one single-character item, where a repetition sign may stand: for
// "[%a_]*" it points at the '*'.
static const char *class_end(MatchState *ms, const char *p)
{
    switch (*p++) {
    case L_ESC:
        if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[': {
        const char *open = p;
        if (*p == '^') p++;
        // The body runs before the first test for ']', so a ']' that opens the set is a member:
        // "[]]" matches a bracket. An escaped "%]" does not end the set either.
        do {
            if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == L_ESC && p < ms->p_end) p++;
        } while (*p != ']');
        step(ms, (long)(p - open) / 16);   // a long set costs in proportion to its length
        return p + 1;
    }
    default: return p;
    }
}

// The classes by ASCII rules (platform/utf8.h), the same under every locale.
static int match_class(int c, int cl)
{
    bool res;
    switch (ascii_lower((char)cl)) {
    case 'a': res = ascii_is_alpha(c); break;
    case 'c': res = ascii_is_cntrl(c); break;
    case 'd': res = ascii_is_digit(c); break;
    case 'g': res = ascii_is_graph(c); break;
    case 'l': res = ascii_is_lower(c); break;
    case 'p': res = ascii_is_punct(c); break;
    case 's': res = ascii_is_space(c); break;
    case 'u': res = ascii_is_upper(c); break;
    case 'w': res = ascii_is_alnum(c); break;
    case 'x': res = ascii_is_xdigit(c); break;
    case 'z': res = c == 0; break;
    // Any other character after '%' stands for itself, before the inversion below can apply.
    default: return cl == c;
    }
    // An upper-case letter inverts its class: for '7', %d is true and %D false.
    if (ascii_is_upper(cl)) res = !res;
    return res;
}

// p is at '[' and ec at the closing ']'. sig is the answer for a member: with "[^a-c]" it is 0, so
// 'b' returns 0, while 'd' matches nothing in the set and returns 1.
static int match_bracket_class(int c, const char *p, const char *ec)
{
    int sig = 1;
    if (*(p + 1) == '^') {
        sig = 0;
        p++;
    }
    while (++p < ec) {
        if (*p == L_ESC) {
            p++;
            if (match_class(c, (unsigned char)*p)) return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            // A range needs a character after the '-' within the set; in "[a-]" the '-' is an
            // ordinary member.
            p += 2;
            if ((unsigned char)*(p - 2) <= c && c <= (unsigned char)*p) return sig;
        } else if ((unsigned char)*p == c) {
            return sig;
        }
    }
    return !sig;
}

// Fails at the end of the subject, which keeps the callers that advance after a match from running
// past src_end.
static int single_match(MatchState *ms, const char *s, const char *p, const char *ep)
{
    if (s >= ms->src_end) return 0;
    int c = (unsigned char)*s;
    switch (*p) {
    case '.': return 1;
    case L_ESC: return match_class(c, (unsigned char)*(p + 1));
    case '[':
        step(ms, (long)(ep - p) / 16);
        return match_bracket_class(c, p, ep - 1);
    default: return (unsigned char)*p == c;
    }
}

// "%b()" on "(a(b))c" counts 1, 2, 1, 0 and returns the position of 'c'. The closing character is
// tested first, so with equal delimiters the next one closes.
static const char *match_balance(MatchState *ms, const char *s, const char *p)
{
    if (p >= ms->p_end - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (*s != *p) return nullptr;
    int b = *p, e = *(p + 1), cont = 1;
    while (++s < ms->src_end) {
        step(ms);
        if (*s == e) {
            if (--cont == 0) return s + 1;
        } else if (*s == b) {
            cont++;
        }
    }
    return nullptr;
}

// Takes the longest run, then gives back one character at a time until the rest matches. For
// "a*ab" on "aaab" the run is 3; "ab" fails there, and fits after 2. For '+' the caller has
// already consumed one character.
static const char *max_expand(MatchState *ms, const char *s, const char *p, const char *ep)
{
    ptrdiff_t i = 0;
    while (single_match(ms, s + i, p, ep)) {
        step(ms);
        i++;
    }
    while (i >= 0) {
        const char *res = match(ms, s + i, ep + 1);
        if (res) return res;
        i--;
    }
    return nullptr;
}

// Tries the rest of the pattern first and takes one more character only when that fails. The steps
// are counted inside match.
static const char *min_expand(MatchState *ms, const char *s, const char *p, const char *ep)
{
    for (;;) {
        const char *res = match(ms, s, ep + 1);
        if (res) return res;
        if (!single_match(ms, s, p, ep)) return nullptr;
        s++;
    }
}

// On failure the level drops again, so the next alternative sees the captures as they were before
// this one.
static const char *start_capture(MatchState *ms, const char *s, const char *p, int what)
{
    if (ms->level >= MATCH_CAPTURES) luaL_error(ms->L, "too many captures");
    ms->capture[ms->level].init = s;
    ms->capture[ms->level].len = what;
    ms->level++;
    const char *res = match(ms, s, p);
    if (!res) ms->level--;
    return res;
}

// On failure the capture is marked open again, so backtracking can close it at another length.
static const char *end_capture(MatchState *ms, const char *s, const char *p)
{
    int l = capture_to_close(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char *res = match(ms, s, p);
    if (!res) ms->capture[l].len = CAP_UNFINISHED;
    return res;
}

// The comparison costs the capture's length, so that many steps are charged. A position capture's
// mark becomes a huge size_t, so a back-reference to it matches nothing.
static const char *match_capture(MatchState *ms, const char *s, int l)
{
    l = check_capture(ms, l);
    size_t len = (size_t)ms->capture[l].len;
    step(ms, (long)len);
    if ((size_t)(ms->src_end - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0) return s + len;
    return nullptr;
}

// Items without alternatives are handled by looping, so a long plain pattern uses one level;
// captures and repetitions recurse, at most 200 deep. Each normal exit goes through done, which
// gives the level back.
static const char *match(MatchState *ms, const char *s, const char *p)
{
    if (ms->depth-- == 0) luaL_error(ms->L, "pattern too complex");
    for (;;) {
        step(ms);
        if (p == ms->p_end) break;
        switch (*p) {
        case '(':
            if (*(p + 1) == ')') s = start_capture(ms, s, p + 2, CAP_POSITION);
            else s = start_capture(ms, s, p + 1, CAP_UNFINISHED);
            goto done;
        case ')': s = end_capture(ms, s, p + 1); goto done;
        // '$' is an anchor only as the last character of the pattern; elsewhere it is literal.
        case '$':
            if (p + 1 != ms->p_end) goto dflt;
            s = s == ms->src_end ? s : nullptr;
            goto done;
        case L_ESC:
            switch (*(p + 1)) {
            case 'b':
                s = match_balance(ms, s, p + 2);
                if (s) {
                    p += 4;
                    continue;
                }
                goto done;
            // The frontier consumes nothing: the previous character must be outside the set and
            // the current one inside. Both ends of the subject count as '\0', so "%f[%w]" matches
            // at the start of "hi".
            case 'f': {
                p += 2;
                if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                const char *ep = class_end(ms, p);
                step(ms, (long)(ep - p) / 8);
                int previous = s == ms->src_init ? '\0' : (unsigned char)*(s - 1);
                int current = s < ms->src_end ? (unsigned char)*s : '\0';
                if (!match_bracket_class(previous, p, ep - 1) && match_bracket_class(current, p, ep - 1)) {
                    p = ep;
                    continue;
                }
                s = nullptr;
                goto done;
            }
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                s = match_capture(ms, s, (unsigned char)*(p + 1));
                if (s) {
                    p += 2;
                    continue;
                }
                goto done;
            default: goto dflt;
            }
        default:
        dflt: {
            const char *ep = class_end(ms, p);
            if (!single_match(ms, s, p, ep)) {
                // Without a match here, only '*', '?' and '-' may go on with zero repetitions; '+'
                // or no sign fails.
                if (*ep == '*' || *ep == '?' || *ep == '-') {
                    p = ep + 1;
                    continue;
                }
                s = nullptr;
            } else {
                switch (*ep) {
                case '?': {
                    const char *res = match(ms, s + 1, ep + 1);
                    if (res) s = res;
                    else {
                        p = ep + 1;
                        continue;
                    }
                    break;
                }
                case '+': s = max_expand(ms, s + 1, p, ep); break;
                case '*': s = max_expand(ms, s, p, ep); break;
                case '-': s = min_expand(ms, s, p, ep); break;
                default:
                    s++;
                    p = ep;
                    continue;
                }
            }
            goto done;
        }
        }
    }
done:
    ms->depth++;
    return s;
}

// ---- captures and the four functions ---------------------------------------------

static size_t get_capture(MatchState *ms, int i, const char *s, const char *e, const char **cap)
{
    // Without captures, index 0 means the whole match from s to e.
    if (i >= ms->level) {
        if (i != 0) luaL_error(ms->L, "invalid capture index %%%d", i + 1);
        *cap = s;
        return (size_t)(e - s);
    }
    ptrdiff_t l = ms->capture[i].len;
    *cap = ms->capture[i].init;
    // A position capture pushes its 1-based position itself and returns the mark through size_t;
    // callers cast it back and must not push or add cap.
    if (l == CAP_UNFINISHED) luaL_error(ms->L, "unfinished capture");
    else if (l == CAP_POSITION) lua_pushinteger(ms->L, (ms->capture[i].init - ms->src_init) + 1);
    return (size_t)l;
}

static void push_one_capture(MatchState *ms, int i, const char *s, const char *e)
{
    const char *cap;
    ptrdiff_t l = (ptrdiff_t)get_capture(ms, i, s, e, &cap);
    if (l != CAP_POSITION) lua_pushlstring(ms->L, cap, (size_t)l);
}

static int push_captures(MatchState *ms, const char *s, const char *e)
{
    // With no captures the whole match is pushed, unless s is null: find passes null because it
    // has already pushed the range.
    int n = ms->level == 0 && s ? 1 : ms->level;
    luaL_checkstack(ms->L, n, "too many captures");
    for (int i = 0; i < n; i++) push_one_capture(ms, i, s, e);
    return n;
}

static void prepare(MatchState *ms, lua_State *L, const char *s, size_t ls, const char *p, size_t lp)
{
    ms->L = L;
    ms->depth = MATCH_DEPTH;
    ms->src_init = s;
    ms->src_end = s + ls;
    ms->p_end = p + lp;
    ms->steps = 0;
}

// steps is kept, so the attempts at successive positions of one call add up for the watchdog.
static void reprepare(MatchState *ms)
{
    ms->level = 0;
    ms->depth = MATCH_DEPTH;
}

// For length 5, -2 gives 4, while 0 and -9 give 1. A position past the end is not clamped; the
// callers test for it.
static size_t start_index(lua_Integer pos, size_t len)
{
    if (pos > 0) return (size_t)pos;
    if (pos == 0) return 1;
    if (pos < -(lua_Integer)len) return 1;
    return len + (size_t)pos + 1;
}

// strchr also finds its terminator, so a zero byte counts as special and sends the pattern to the
// matcher.
static bool no_specials(const char *p, size_t l)
{
    for (size_t i = 0; i < l; i++)
        if (std::strchr(SPECIALS, p[i])) return false;
    return true;
}

static int find_aux(lua_State *L, bool find)
{
    size_t ls, lp;
    const char *s = luaL_checklstring(L, 1, &ls);
    const char *p = luaL_checklstring(L, 2, &lp);
    size_t init = start_index(luaL_optinteger(L, 3, 1), ls) - 1;
    // init equal to ls is allowed: an empty pattern still matches at the end of the subject.
    if (init > ls) {
        lua_pushnil(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || no_specials(p, lp))) {
        // memmem's search is linear in the subject: a naive scan is subject x pattern.
        const char *hit = nullptr;
        if (lp == 0) hit = s + init;
        else if (lp <= ls - init) hit = (const char *)memmem(s + init, ls - init, p, lp);
        if (hit) {
            lua_pushinteger(L, (hit - s) + 1);
            lua_pushinteger(L, (lua_Integer)((hit - s) + lp));
            return 2;
        }
    } else {
        MatchState ms;
        const char *s1 = s + init;
        bool anchor = *p == '^';
        if (anchor) {
            p++;
            lp--;
        }
        prepare(&ms, L, s, ls, p, lp);
        // The last attempt starts at src_end, where an empty match is possible; an anchored
        // pattern gets only one attempt.
        do {
            reprepare(&ms);
            const char *e = match(&ms, s1, p);
            if (e) {
                if (find) {
                    // Positions are 1-based with an inclusive end, so e - s needs no adjustment:
                    // "l+" on "hello" gives 3 and 4.
                    lua_pushinteger(L, (s1 - s) + 1);
                    lua_pushinteger(L, e - s);
                    return push_captures(&ms, nullptr, nullptr) + 2;
                }
                return push_captures(&ms, s1, e);
            }
        } while (s1++ < ms.src_end && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

static int str_find(lua_State *L) { return find_aux(L, true); }
static int str_match(lua_State *L) { return find_aux(L, false); }

struct GmatchState {
    const char *src, *p, *lastmatch;
    MatchState ms;
};

static int gmatch_aux(lua_State *L)
{
    GmatchState *gm = (GmatchState *)lua_touserdata(L, lua_upvalueindex(3));
    // The iterator may be called from another coroutine than the one that created it, so errors
    // and results need the current state.
    gm->ms.L = L;
    for (const char *src = gm->src; src <= gm->ms.src_end; src++) {
        reprepare(&gm->ms);
        const char *e = match(&gm->ms, src, gm->p);
        // An empty match right where the last one ended is skipped: "%a*" on "abc" yields "abc"
        // once, not an extra "" at the end.
        if (e && e != gm->lastmatch) {
            gm->src = gm->lastmatch = e;
            return push_captures(&gm->ms, src, e);
        }
    }
    return 0;
}

static int str_gmatch(lua_State *L)
{
    size_t ls, lp;
    const char *s = luaL_checklstring(L, 1, &ls);
    const char *p = luaL_checklstring(L, 2, &lp);
    size_t init = start_index(luaL_optinteger(L, 3, 1), ls) - 1;
    // Leaves exactly subject and pattern, so the userdata becomes the third upvalue that
    // gmatch_aux reads.
    lua_settop(L, 2);
    GmatchState *gm = (GmatchState *)lua_newuserdatauv(L, sizeof(GmatchState), 0);
    // One past the end, so the iterator's loop does not run at all. A leading '^' is not removed
    // here and matches literally.
    if (init > ls) init = ls + 1;
    prepare(&gm->ms, L, s, ls, p, lp);
    gm->src = s + init;
    gm->p = p;
    gm->lastmatch = nullptr;
    lua_pushcclosure(L, gmatch_aux, 3);   // the subject and pattern stay alive as upvalues
    return 1;
}

static void add_s(MatchState *ms, luaL_Buffer *b, const char *s, const char *e)
{
    size_t l;
    lua_State *L = ms->L;
    const char *news = lua_tolstring(L, 3, &l);
    const char *p;
    while ((p = (const char *)std::memchr(news, L_ESC, l)) != nullptr) {
        step(ms);   // an escape may add nothing (an empty capture): count it
        luaL_addlstring(b, news, (size_t)(p - news));
        p++;
        if (*p == L_ESC) luaL_addchar(b, *p);
        else if (*p == '0') luaL_addlstring(b, s, (size_t)(e - s));
        else if (ascii_is_digit((unsigned char)*p)) {
            // For a position capture get_capture has pushed the number, which luaL_addvalue pops
            // into the buffer.
            const char *cap;
            ptrdiff_t resl = (ptrdiff_t)get_capture(ms, *p - '1', s, e, &cap);
            if (resl == CAP_POSITION) luaL_addvalue(b);
            else luaL_addlstring(b, cap, (size_t)resl);
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", L_ESC);
        }
        l -= (size_t)(p + 1 - news);
        news = p + 1;
    }
    luaL_addlstring(b, news, l);
}

static int add_value(MatchState *ms, luaL_Buffer *b, const char *s, const char *e, int tr)
{
    lua_State *L = ms->L;
    switch (tr) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        int n = push_captures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        push_one_capture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default:
        add_s(ms, b, s, e);
        return 1;
    }
    // nil or false keeps the matched text; returning 0 lets str_gsub see that nothing was
    // replaced.
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        luaL_addlstring(b, s, (size_t)(e - s));
        return 0;
    }
    if (!lua_isstring(L, -1)) return luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(b);
    return 1;
}

static int str_gsub(lua_State *L)
{
    size_t srcl, lp;
    const char *src = luaL_checklstring(L, 1, &srcl);
    const char *p = luaL_checklstring(L, 2, &lp);
    const char *lastmatch = nullptr;
    int tr = lua_type(L, 3);
    // The default allows one match at each position and one at the end, as an empty pattern needs.
    lua_Integer max_s = luaL_optinteger(L, 4, (lua_Integer)srcl + 1);
    bool anchor = *p == '^';
    lua_Integer n = 0;
    int changed = 0;
    luaL_argexpected(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                     "string/function/table");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    MatchState ms;
    prepare(&ms, L, src, srcl, p, lp);
    while (n < max_s) {
        reprepare(&ms);
        const char *e = match(&ms, src, p);
        // After a match src stays at its end; an empty match there equals lastmatch, so one
        // character is copied and src moves on. Replacing "" by "-" in "abc" gives "-a-b-c-" and
        // 4.
        if (e && e != lastmatch) {
            n++;
            changed = add_value(&ms, &b, src, e, tr) | changed;
            src = lastmatch = e;
        } else if (src < ms.src_end) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    // With nothing replaced the subject itself is returned and the buffer is left unused.
    if (!changed) {
        lua_pushvalue(L, 1);
    } else {
        luaL_addlstring(&b, src, (size_t)(ms.src_end - src));
        luaL_pushresult(&b);
    }
    lua_pushinteger(L, n);
    return 2;
}

// ---- case and numerals by ASCII rules -------------------------------------------------
// The standard library's upper, lower and tonumber with a base go through the C
// library's ctype, which follows the process's locale: under a Turkish one
// ('quit'):upper() would be "QUiT" and tonumber("i", 36) nil.

static int change_case(lua_State *L, char (*change)(char))
{
    size_t l;
    const char *s = luaL_checklstring(L, 1, &l);
    luaL_Buffer b;
    char *p = luaL_buffinitsize(L, &b, l);
    for (size_t i = 0; i < l; i++) p[i] = change(s[i]);
    luaL_pushresultsize(&b, l);
    return 1;
}

// string.upper(s) -> s with a-z raised
static int str_upper(lua_State *L) { return change_case(L, ascii_upper); }
// string.lower(s) -> s with A-Z lowered
static int str_lower(lua_State *L) { return change_case(L, ascii_lower); }

// The numeral of a base from 2 to 36 with its sign and surrounding spaces, as the
// standard tonumber reads it; the end of what it read, or null when no numeral.
static const char *numeral_in_base(const char *s, int base, lua_Integer *out)
{
    // Unsigned arithmetic makes an overlong numeral wrap round, and negation stays defined. "-ff"
    // in base 16 is 15 * 16 + 15 = 255, negated to -255.
    lua_Unsigned n = 0;
    bool neg = false;
    s += std::strspn(s, " \f\n\r\t\v");
    if (*s == '-' || *s == '+') neg = *s++ == '-';
    if (!ascii_is_alnum((unsigned char)*s)) return nullptr;
    do {
        int digit = ascii_is_digit((unsigned char)*s) ? *s - '0' : ascii_upper(*s) - 'A' + 10;
        if (digit >= base) return nullptr;
        n = n * (lua_Unsigned)base + (lua_Unsigned)digit;
        s++;
    } while (ascii_is_alnum((unsigned char)*s));
    s += std::strspn(s, " \f\n\r\t\v");
    *out = (lua_Integer)(neg ? 0u - n : n);
    return s;
}

// tonumber(v [, base]) -> number or fail
static int base_tonumber(lua_State *L)
{
    if (lua_isnoneornil(L, 2)) {   // decimal and hexadecimal numerals: the language's own reader
        if (lua_type(L, 1) == LUA_TNUMBER) {
            lua_settop(L, 1);
            return 1;
        }
        size_t l;
        const char *s = lua_tolstring(L, 1, &l);
        // lua_stringtonumber returns the size read with the terminator, so l + 1 means the whole
        // string was the numeral.
        if (s && lua_stringtonumber(L, s) == l + 1) return 1;
        luaL_checkany(L, 1);
        luaL_pushfail(L);
        return 1;
    }
    lua_Integer base = luaL_checkinteger(L, 2);
    luaL_checktype(L, 1, LUA_TSTRING);   // no numbers as strings
    size_t l;
    const char *s = lua_tolstring(L, 1, &l);
    luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
    lua_Integer n = 0;
    // The numeral must end where the string does; text after it or an embedded zero gives fail, as
    // does null.
    if (numeral_in_base(s, (int)base, &n) == s + l) lua_pushinteger(L, n);
    else luaL_pushfail(L);
    return 1;
}

void script_string_guard(lua_State *L)
{
    static const luaL_Reg fns[] = {
        {"find", str_find},   {"match", str_match}, {"gmatch", str_gmatch}, {"gsub", str_gsub},
        {"upper", str_upper}, {"lower", str_lower}, {nullptr, nullptr},
    };
    // Call after the string library is opened; without its table only tonumber is replaced.
    // Entries not listed in fns stay as they were.
    if (lua_getglobal(L, "string") == LUA_TTABLE) luaL_setfuncs(L, fns, 0);
    lua_pop(L, 1);
    lua_pushcfunction(L, base_tonumber);
    lua_setglobal(L, "tonumber");
}
