-- Accounts, sessions, refresh tokens and single-use authorisation codes.
-- Secrets (refresh tokens, codes) are stored only as SHA-256 hashes; passwords as Argon2id
-- strings made by the server.

create schema auth;

create table auth.users (
  id uuid primary key default gen_random_uuid(),
  email text not null unique check (email = lower(email) and char_length(email) between 3 and 320),
  password_hash text,
  provider text not null default 'email',
  created_at timestamptz not null default now()
);

create table auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  created_at timestamptz not null default now(),
  refreshed_at timestamptz not null default now()
);
create index sessions_user on auth.sessions (user_id);

create table auth.refresh_tokens (
  token_hash bytea primary key,
  session_id uuid not null references auth.sessions on delete cascade,
  revoked boolean not null default false,
  created_at timestamptz not null default now()
);
create index refresh_tokens_session on auth.refresh_tokens (session_id);

create table auth.codes (
  code_hash bytea primary key,
  user_id uuid not null references auth.users on delete cascade,
  challenge text not null,
  redirect_to text not null,
  expires_at timestamptz not null
);

create table auth.sign_in_failures (
  email text primary key,
  failures integer not null,
  last_failure timestamptz not null
);

-- The caller of the current request, as the HTTP front set it for this transaction. The
-- claims setting is read too, so the procedures also run behind other PostgREST-style fronts.
create function auth.uid() returns uuid
language sql stable as $$
  select coalesce(
    nullif(current_setting('request.jwt.claim.sub', true), ''),
    nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub'
  )::uuid
$$;

-- Binds a request to a signed-in caller for the rest of its transaction. The token was
-- verified by the front; the session must still exist, so signing out ends its tokens too.
create function auth.enter_request(p_user uuid, p_session uuid) returns void
language plpgsql as $$
begin
  if p_user is null then
    perform set_config('request.jwt.claim.sub', '', true);
    return;
  end if;
  if not exists (select 1 from auth.sessions where id = p_session and user_id = p_user) then
    raise exception using errcode = '28000', message = 'session_ended: the session was signed out';
  end if;
  perform set_config('request.jwt.claim.sub', p_user::text, true);
  perform set_config('request.jwt.claim.role', 'authenticated', true);
end $$;

-- Seconds the caller must still wait before the next password attempt for this address:
-- after 5 failures in a row each further attempt waits twice as long, up to 15 minutes.
create function auth.sign_in_wait(p_email text) returns integer
language sql stable as $$
  select coalesce((
    select greatest(0, ceil(extract(epoch from
             last_failure + make_interval(secs => least(900, 2 ^ (failures - 5))) - now())))::integer
      from auth.sign_in_failures
     where email = p_email and failures >= 5
  ), 0)
$$;

create function auth.record_sign_in_failure(p_email text) returns void
language sql as $$
  insert into auth.sign_in_failures (email, failures, last_failure) values (p_email, 1, now())
  on conflict (email) do update
    set failures = case when auth.sign_in_failures.last_failure < now() - interval '1 hour'
                        then 1 else auth.sign_in_failures.failures + 1 end,
        last_failure = now()
$$;

create function auth.clear_sign_in_failures(p_email text) returns void
language sql as $$
  delete from auth.sign_in_failures where email = p_email
$$;

create function auth.issue_code(p_user uuid, p_code_hash bytea, p_challenge text, p_redirect text,
                                p_ttl_seconds integer) returns void
language sql as $$
  delete from auth.codes where expires_at < now() - interval '1 hour';
  insert into auth.codes (code_hash, user_id, challenge, redirect_to, expires_at)
  values (p_code_hash, p_user, p_challenge, p_redirect, now() + make_interval(secs => p_ttl_seconds));
$$;

create function auth.start_session(p_user uuid, p_refresh_hash bytea) returns uuid
language plpgsql as $$
declare
  v_session uuid;
begin
  insert into auth.sessions (user_id) values (p_user) returning id into v_session;
  insert into auth.refresh_tokens (token_hash, session_id) values (p_refresh_hash, v_session);
  return v_session;
end $$;

-- Redeems a code once: it is gone after the first attempt whatever the outcome, so a stolen
-- code cannot be tried against many verifiers. Status: ok, unknown, expired, mismatch.
create function auth.redeem_code(p_code_hash bytea, p_challenge text, p_refresh_hash bytea,
                                 out status text, out user_id uuid, out email text,
                                 out session_id uuid)
language plpgsql as $$
declare
  v_code auth.codes;
begin
  delete from auth.codes c where c.code_hash = p_code_hash returning c.* into v_code;
  if not found then
    status := 'unknown';
  elsif v_code.expires_at < now() then
    status := 'expired';
  elsif v_code.challenge <> p_challenge then
    status := 'mismatch';
  else
    status := 'ok';
    user_id := v_code.user_id;
    select u.email into email from auth.users u where u.id = v_code.user_id;
    session_id := auth.start_session(v_code.user_id, p_refresh_hash);
  end if;
end $$;

-- Rotates a refresh token. Presenting a token that was already rotated means it leaked or a
-- client misbehaves: the whole session ends. Status: ok, unknown, reused.
create function auth.rotate_refresh(p_old_hash bytea, p_new_hash bytea,
                                    out status text, out user_id uuid, out email text,
                                    out session_id uuid)
language plpgsql as $$
declare
  v_token auth.refresh_tokens;
begin
  select t.* into v_token from auth.refresh_tokens t where t.token_hash = p_old_hash for update;
  if not found then
    status := 'unknown';
    return;
  end if;
  if v_token.revoked then
    delete from auth.sessions s where s.id = v_token.session_id;
    status := 'reused';
    return;
  end if;
  update auth.refresh_tokens t set revoked = true where t.token_hash = p_old_hash;
  insert into auth.refresh_tokens (token_hash, session_id) values (p_new_hash, v_token.session_id);
  update auth.sessions s set refreshed_at = now() where s.id = v_token.session_id
    returning s.user_id into user_id;
  select u.email into email from auth.users u where u.id = user_id;
  session_id := v_token.session_id;
  status := 'ok';
end $$;

-- scope: 'local' ends this session, 'global' every session of the user, 'others' all but this.
create function auth.sign_out(p_user uuid, p_session uuid, p_scope text) returns void
language sql as $$
  delete from auth.sessions
   where user_id = p_user
     and case p_scope when 'local' then id = p_session
                      when 'others' then id <> p_session
                      else true end
$$;

create function auth.user_json(p_user uuid) returns jsonb
language sql stable as $$
  select jsonb_build_object(
    'id', u.id, 'aud', 'authenticated', 'role', 'authenticated', 'email', u.email,
    'created_at', to_char(u.created_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
    'app_metadata', jsonb_build_object('provider', u.provider, 'providers', jsonb_build_array(u.provider)),
    'user_metadata', jsonb_build_object('email', u.email))
  from auth.users u where u.id = p_user
$$;
