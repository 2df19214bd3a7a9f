-- Storage: the objects uploaded for attachments, what each account uses and may use, and the
-- note-storage limit on pushes.
--
-- Everything a workspace holds counts against the account that created it. Every change of the
-- data adds a delta in the same transaction (triggers on app.rows and app.objects), so the usage
-- (app.usage plus the deltas not folded into it yet) always equals a full recount. Deltas are
-- rows of their own rather than updates of one counter, so writers of one account never wait on
-- each other's transactions; a purge folds them.

-- The plan every account has unless app.storage_limits says otherwise; the server writes its
-- settings here when it starts.
create table app.storage_defaults (
  id boolean primary key default true check (id),
  plan text not null,
  label text not null,
  note_limit bigint not null check (note_limit >= 0),
  media_limit bigint not null check (media_limit >= 0)
);

create table app.storage_limits (
  user_id uuid primary key references auth.users on delete cascade,
  plan text,
  label text,
  note_limit bigint check (note_limit >= 0),
  media_limit bigint check (media_limit >= 0)
);

create table app.usage (
  user_id uuid primary key references auth.users on delete cascade,
  note_bytes bigint not null default 0,
  media_bytes bigint not null default 0
);

create table app.usage_deltas (
  user_id uuid not null references auth.users on delete cascade,
  note_bytes bigint not null,
  media_bytes bigint not null
);
create index usage_deltas_user on app.usage_deltas (user_id);

-- One stored object per key ("<workspace>/<attachment>/<random>", ".bin" for sealed bytes),
-- written once.
create table app.objects (
  key text primary key,
  workspace_id uuid not null references app.workspaces on delete cascade,
  attachment_id uuid not null,
  mime text not null,
  size bigint not null check (size > 0),
  created_by uuid,
  created_at timestamptz not null default now()
);
create index objects_workspace on app.objects (workspace_id, created_at);

create function app.workspace_owner(p_workspace uuid) returns uuid
language sql stable as $$
  select created_by from app.workspaces where id = p_workspace
$$;

create function app.row_bytes(p_data jsonb) returns bigint
language sql immutable as $$
  select coalesce(octet_length(p_data::text), 0)::bigint
$$;

-- Adds to one account's usage.
create function app.add_usage(p_user uuid, p_note bigint, p_media bigint) returns void
language sql as $$
  insert into app.usage_deltas (user_id, note_bytes, media_bytes) select p_user, p_note, p_media
   where p_note <> 0 or p_media <> 0
$$;

-- Folds an account's committed deltas into its counters.
create function app.fold_usage(p_user uuid) returns void
language sql as $$
  with d as (delete from app.usage_deltas where user_id = p_user returning note_bytes, media_bytes)
  insert into app.usage (user_id, note_bytes, media_bytes)
  select p_user, coalesce(sum(note_bytes), 0), coalesce(sum(media_bytes), 0) from d
  on conflict (user_id) do update
    set note_bytes = app.usage.note_bytes + excluded.note_bytes,
        media_bytes = app.usage.media_bytes + excluded.media_bytes
$$;

create function app.count_rows() returns trigger
language plpgsql as $$
begin
  if tg_op in ('UPDATE', 'DELETE') then
    perform app.add_usage(app.workspace_owner(old.workspace_id), -app.row_bytes(old.data), 0)
      where app.workspace_owner(old.workspace_id) is not null;
  end if;
  if tg_op in ('INSERT', 'UPDATE') then
    perform app.add_usage(app.workspace_owner(new.workspace_id), app.row_bytes(new.data), 0)
      where app.workspace_owner(new.workspace_id) is not null;
  end if;
  return null;
end $$;
create trigger rows_usage after insert or update or delete on app.rows
  for each row execute function app.count_rows();

create function app.count_objects() returns trigger
language plpgsql as $$
begin
  if tg_op = 'DELETE' then
    perform app.add_usage(app.workspace_owner(old.workspace_id), 0, -old.size)
      where app.workspace_owner(old.workspace_id) is not null;
  else
    perform app.add_usage(app.workspace_owner(new.workspace_id), 0, new.size)
      where app.workspace_owner(new.workspace_id) is not null;
  end if;
  return null;
end $$;
create trigger objects_usage after insert or delete on app.objects
  for each row execute function app.count_objects();

-- A deleted workspace takes its rows and objects along; its owner gets their bytes back here,
-- before the cascade (whose row triggers no longer find the workspace) removes them.
create function app.uncount_workspace() returns trigger
language plpgsql as $$
begin
  perform app.add_usage(old.created_by,
                        -coalesce((select sum(app.row_bytes(data)) from app.rows where workspace_id = old.id), 0)::bigint,
                        -coalesce((select sum(size) from app.objects where workspace_id = old.id), 0)::bigint);
  return old;
end $$;
create trigger workspaces_usage before delete on app.workspaces
  for each row execute function app.uncount_workspace();

create index rows_r2_key on app.rows ((data ->> 'r2_key')) where tbl = 'attachments';

-- What rows already stored count (workspaces made before storage was counted).
insert into app.usage (user_id, note_bytes)
select w.created_by, sum(app.row_bytes(r.data))
  from app.rows r join app.workspaces w on w.id = r.workspace_id
 group by w.created_by
on conflict (user_id) do update set note_bytes = excluded.note_bytes;

-- {plan, label, note: {used, limit}, media: {used, limit}} of one account.
create function app.usage_of(p_user uuid) returns jsonb
language sql stable as $$
  with used as (
    select coalesce((select note_bytes from app.usage where user_id = p_user), 0)
             + coalesce((select sum(note_bytes) from app.usage_deltas where user_id = p_user), 0) as note,
           coalesce((select media_bytes from app.usage where user_id = p_user), 0)
             + coalesce((select sum(media_bytes) from app.usage_deltas where user_id = p_user), 0) as media)
  select jsonb_build_object(
    'plan', coalesce(l.plan, d.plan), 'label', coalesce(l.label, d.label),
    'note', jsonb_build_object('used', used.note, 'limit', coalesce(l.note_limit, d.note_limit)),
    'media', jsonb_build_object('used', used.media, 'limit', coalesce(l.media_limit, d.media_limit)))
  from app.storage_defaults d
  cross join used
  left join app.storage_limits l on l.user_id = p_user
$$;

create function api.my_usage() returns jsonb
language plpgsql stable as $$
declare
  v_uid uuid := app.caller();
begin
  return app.usage_of(v_uid);
end $$;

-- Whether p_add more bytes of one kind ('note' or 'media') fit the workspace owner's limit:
-- null when they do, else the refusal details {used, limit, add}. Nothing is locked: two writers
-- of one account at the same moment may together pass the limit by what they wrote.
create function app.storage_refusal(p_workspace uuid, p_kind text, p_add bigint) returns jsonb
language plpgsql as $$
declare
  v_owner uuid := app.workspace_owner(p_workspace);
  v_usage jsonb;
  v_used bigint;
  v_limit bigint;
begin
  if v_owner is null or p_add <= 0 then
    return null;
  end if;
  v_usage := app.usage_of(v_owner);
  v_used := (v_usage -> p_kind ->> 'used')::bigint;
  v_limit := (v_usage -> p_kind ->> 'limit')::bigint;
  if v_used + p_add <= v_limit then
    return null;
  end if;
  return jsonb_build_object('kind', p_kind, 'used', v_used, 'limit', v_limit, 'add', p_add);
end $$;

-- A pushed change that would grow its workspace's note storage past the owner's limit:
-- the "quota_db" refusal, else null. Shrinking and same-size changes always pass.
create function app.check_note_quota(p_change jsonb) returns jsonb
language plpgsql as $$
declare
  v_row jsonb := p_change -> 'row';
  v_ws uuid := (v_row ->> 'workspace_id')::uuid;
  v_data jsonb := v_row - 'id' - 'workspace_id' - 'deleted' - 'version' - 'seq' - 'updated_at';
  v_old bigint;
  v_refusal jsonb;
begin
  select app.row_bytes(data) into v_old from app.rows where id = (p_change ->> 'id')::uuid;
  v_refusal := app.storage_refusal(v_ws, 'note', app.row_bytes(v_data) - coalesce(v_old, 0));
  if v_refusal is null then
    return null;
  end if;
  return jsonb_build_object('table', p_change ->> 'table', 'id', p_change ->> 'id', 'status', 'quota_db',
                            'code', 'quota_db', 'message', 'Note storage is full', 'quota', v_refusal);
end $$;

-- sync_push with the note-storage check between the shape checks and the write.
create or replace function api.sync_push(p_changes jsonb) returns jsonb
language plpgsql as $$
declare
  v_uid uuid := app.caller();
  v_change record;
  v_result jsonb;
  v_results jsonb[];
begin
  if jsonb_typeof(p_changes) is distinct from 'array' then
    raise exception using errcode = '22023', message = 'invalid: p_changes must be a list';
  end if;
  if jsonb_array_length(p_changes) > 1000 then
    raise exception using errcode = '22023', message = 'invalid: at most 1000 changes per push';
  end if;
  v_results := array_fill(null::jsonb, array[jsonb_array_length(p_changes)]);
  for v_change in
    select value, ordinality from jsonb_array_elements(p_changes) with ordinality
     order by case when jsonb_typeof(value) = 'object' then value ->> 'id' end nulls first, ordinality
  loop
    v_result := app.check_change(v_change.value);
    if v_result is null and app.role_in(((v_change.value -> 'row') ->> 'workspace_id')::uuid, v_uid) in ('owner', 'editor') then
      v_result := app.check_note_quota(v_change.value);
    end if;
    v_results[v_change.ordinality] := coalesce(v_result, app.apply_change(v_uid, v_change.value));
  end loop;
  return jsonb_build_object('results', to_jsonb(coalesce(v_results, '{}'::jsonb[])));
end $$;

-- Records an object the server has just stored, counting it in the same transaction.
-- -> 'stored', 'exists' (the key was written before) or 'quota_media'.
create function app.record_object(p_key text, p_workspace uuid, p_attachment uuid, p_mime text, p_size bigint,
                                  p_user uuid) returns text
language plpgsql as $$
begin
  if exists (select 1 from app.objects where key = p_key) then
    return 'exists';
  end if;
  if app.storage_refusal(p_workspace, 'media', p_size) is not null then
    return 'quota_media';
  end if;
  insert into app.objects (key, workspace_id, attachment_id, mime, size, created_by)
  values (p_key, p_workspace, p_attachment, p_mime, p_size, p_user)
  on conflict (key) do nothing;
  return case when found then 'stored' else 'exists' end;
end $$;

-- Objects of the caller's writable workspaces that no live attachment row names and that are
-- at least a day old (an upload whose row has not synced yet must survive), removed from the
-- records. -> the keys, for the server to delete their bytes.
create function app.purge_objects(p_user uuid) returns setof text
language sql as $$
  delete from app.objects o
   using app.members m
   where m.user_id = p_user and m.role in ('owner', 'editor') and o.workspace_id = m.workspace_id
     and o.created_at < now() - interval '24 hours'
     and not exists (
       select 1 from app.rows r
        where r.tbl = 'attachments' and not r.deleted and r.data ->> 'r2_key' = o.key)
  returning o.key
$$;

-- The keys among p_keys a member of the workspace may read: objects stored for it, or named by
-- one of its live attachment rows (a row moved here from another workspace keeps its key).
create function app.readable_keys(p_user uuid, p_workspace uuid, p_keys text[]) returns setof text
language sql stable as $$
  select o.key from app.objects o
   where app.role_in(p_workspace, p_user) is not null and o.key = any (p_keys)
     and (o.workspace_id = p_workspace
          or exists (select 1 from app.rows r
                      where r.tbl = 'attachments' and not r.deleted and r.workspace_id = p_workspace
                        and r.data ->> 'r2_key' = o.key))
$$;
